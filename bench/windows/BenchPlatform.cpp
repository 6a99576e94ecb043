// Windows: the process's CPU time from GetProcessTimes, the calling thread's from GetThreadTimes,
// and its peak working set from GetProcessMemoryInfo. Threads are not listed, and the peak cannot
// be reset.
#include "BenchPlatform.h"

#include <psapi.h>

namespace {

LONGLONG FileTime100ns(const FILETIME& ft) {
  return (static_cast<LONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

LONGLONG ProcessCpuNanoseconds() {
  FILETIME ftCreation, ftExit, ftKernel, ftUser;
  if (!GetProcessTimes(GetCurrentProcess(), &ftCreation, &ftExit, &ftKernel, &ftUser)) return -1;
  return (FileTime100ns(ftKernel) + FileTime100ns(ftUser)) * 100;
}

LONGLONG ThisThreadCpuNanoseconds() {
  FILETIME ftCreation, ftExit, ftKernel, ftUser;
  if (!GetThreadTimes(GetCurrentThread(), &ftCreation, &ftExit, &ftKernel, &ftUser)) return -1;
  return (FileTime100ns(ftKernel) + FileTime100ns(ftUser)) * 100;
}

std::vector<ThreadCpu> ThreadCpuTimes() { return std::vector<ThreadCpu>(); }

bool ResetPeakResident() { return false; }

LONGLONG PeakResidentKiB() {
  PROCESS_MEMORY_COUNTERS pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return -1;
  return static_cast<LONGLONG>(pmc.PeakWorkingSetSize / 1024);
}
