// Linux: CPU times from getrusage and /proc/self/task/<tid>/schedstat (nanoseconds on the CPU),
// the peak resident memory from VmHWM in /proc/self/status, reset through /proc/self/clear_refs;
// the mapping with mmap.
#include "BenchPlatform.h"

#include "HostSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Gives the benchmarks their readings of the calling process (CPU time, peak memory) and a
// timed-load helper that reads a file through mapped windows. The functions share no state. The
// CPU counters are running totals, so a cost is the difference of two readings; a peak for one
// phase needs ResetPeakResident before it and PeakResidentKiB after it.
LONGLONG ProcessCpuNanoseconds() {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1;
  const LONGLONG us = (static_cast<LONGLONG>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000 +
                      ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  // The source counts microseconds, so the result moves in steps of 1000 ns: 1.25 s user plus 0.5
  // s system gives 1750000 us, then 1750000000.
  return us * 1000;
}

LONGLONG ThisThreadCpuNanoseconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
  return static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<ThreadCpu> ThreadCpuTimes() {
  std::vector<ThreadCpu> threads;
  DIR* pDir = opendir("/proc/self/task");
  if (!pDir) return threads;
  while (struct dirent* pEntry = readdir(pDir)) {
    if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/self/task/") + pEntry->d_name + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    // A thread can exit between the listing and this open; it is left out and the rest still
    // count.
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
  // stdio buffers the write, so a refusal by the kernel may surface only in fclose.
  return std::fclose(f) == 0 && ok;
}

LONGLONG PeakResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  LONGLONG kib = -1;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = std::atoll(line + 6);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

bool TouchFileMapped(const std::wstring& path, ULONGLONG cbWindow, LONGLONG* pllBytes,
                     ULONGLONG* pullSum) {
  *pllBytes = 0;
  *pullSum = 0;
  const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  const ULONGLONG cbFile = ok ? static_cast<ULONGLONG>(st.st_size) : 0;
  // Offsets passed to mmap must be page-aligned, so cbWindow has to be a multiple of the page size
  // unless one window covers the file. A 10 MiB file with 4 MiB windows maps 4, 4 and 2 MiB.
  for (ULONGLONG ullAt = 0; ok && ullAt < cbFile; ullAt += cbWindow) {
    const size_t cb = static_cast<size_t>(cbFile - ullAt < cbWindow ? cbFile - ullAt : cbWindow);
    void* pView = mmap(nullptr, cb, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(ullAt));
    if (pView == MAP_FAILED) {
      ok = false;
      break;
    }
    const volatile BYTE* pBytes = static_cast<const BYTE*>(pView);
    // One byte per 4096 is enough to fault each page in; volatile keeps the reads.
    for (size_t i = 0; i < cb; i += 4096) *pullSum += pBytes[i];
    munmap(pView, cb);
  }
  close(fd);
  *pllBytes = static_cast<LONGLONG>(cbFile);
  return ok;
}
