// What the process holds open, for tests that show a run gives back every handle and file
// descriptor it took: counted before and after, compared where the target can count.
#pragma once

#include "ZelPlatform.h"

// Handles and file descriptors the process holds; -1 for what this target cannot count
// (posix/ and windows/OpenResources.cpp say what each counts).
struct OpenResources {
  long lHandles;
  long lDescriptors;
};
OpenResources CountOpenResources();
