// Linux: CPU times from getrusage and /proc/self/task/<tid>/schedstat (nanoseconds on the CPU),
// the peak resident memory from VmHWM in /proc/self/status, reset through /proc/self/clear_refs.
#include "BenchPlatform.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Covers all threads, ended ones included, so a caller can subtract ThisThreadCpuNanoseconds to
// get the other threads' share; -1 means the call failed.
LONGLONG ProcessCpuNanoseconds() {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1;
  const LONGLONG us = (static_cast<LONGLONG>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000 +
                      ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  return us * 1000;
}

LONGLONG ThisThreadCpuNanoseconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
  return static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Lists only threads alive during the scan, so the sum can fall short of ProcessCpuNanoseconds;
// empty if the directory cannot be opened.
std::vector<ThreadCpu> ThreadCpuTimes() {
  std::vector<ThreadCpu> threads;
  DIR* pDir = opendir("/proc/self/task");
  if (!pDir) return threads;
  while (struct dirent* pEntry = readdir(pDir)) {
    // Thread directories are named by number; this skips "." and "..".
    if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/self/task/") + pEntry->d_name + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    // A thread may end between readdir and fopen; it is left out.
    if (!f) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) {
      threads.push_back({std::atoll(pEntry->d_name), static_cast<LONGLONG>(ns)});
    }
    std::fclose(f);
  }
  closedir(pDir);
  return threads;
}

bool ResetPeakResident() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  // fputs only fills the buffer, so a refused write shows up at fclose, which must run even when
  // fputs failed.
  return std::fclose(f) == 0 && ok;
}

LONGLONG PeakResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  LONGLONG kib = -1;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      // atoll skips the padding and stops at the unit: "VmHWM:   5120 kB" gives 5120.
      kib = std::atoll(line + 6);
      break;
    }
  }
  std::fclose(f);
  return kib;
}
