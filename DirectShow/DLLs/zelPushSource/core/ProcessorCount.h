// How many processors this process may run threads on, for work split across threads.
#pragma once

#include "ZelPlatform.h"

// The processors of the process's affinity (so `taskset -c 0` gives 1), at least 1.
DWORD UsableProcessorCount();
