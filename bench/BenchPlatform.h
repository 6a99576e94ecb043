// The process measurements of the benchmark that each platform takes its own way: CPU time of
// the process and of each of its threads, and the peak resident memory.
#pragma once

#include <vector>

#include "ZelPlatform.h"

struct ThreadCpu {
  LONGLONG llThreadId;
  LONGLONG llCpuNanoseconds;
};

// CPU time (user and system) used so far by the whole process, in nanoseconds.
LONGLONG ProcessCpuNanoseconds();
// CPU time (user and system) used so far by the calling thread, in nanoseconds.
LONGLONG ThisThreadCpuNanoseconds();
// CPU time of every live thread of the process; empty where the platform cannot say.
std::vector<ThreadCpu> ThreadCpuTimes();
// Starts a new peak-resident-memory window; false where the peak cannot be reset (the peak is
// then the process's since it started).
bool ResetPeakResident();
// Peak resident memory in KiB (since the reset, if it worked); -1 when unknown.
LONGLONG PeakResidentKiB();
