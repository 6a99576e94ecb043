// The processors of the calling thread's affinity mask, from sched_getaffinity.
#include "core/ProcessorCount.h"

#include <sched.h>
#include <unistd.h>

DWORD UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int nCount = CPU_COUNT(&set);
    if (nCount > 0) return static_cast<DWORD>(nCount);
  }
  const long lOnline = sysconf(_SC_NPROCESSORS_ONLN);
  return lOnline > 0 ? static_cast<DWORD>(lOnline) : 1;
}
