// Windows: the process's CPU time from GetProcessTimes, the calling thread's from GetThreadTimes,
// and its peak working set from GetProcessMemoryInfo. Threads are not listed, and the peak cannot
// be reset. The mapping is CreateFileMapping and MapViewOfFile.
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

bool TouchFileMapped(const std::wstring& path, ULONGLONG cbWindow, LONGLONG* pllBytes,
                     ULONGLONG* pullSum) {
  *pllBytes = 0;
  *pullSum = 0;
  HANDLE hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER liSize;
  bool ok = GetFileSizeEx(hFile, &liSize) != FALSE;
  const ULONGLONG cbFile = ok ? static_cast<ULONGLONG>(liSize.QuadPart) : 0;
  // A file of no bytes cannot be mapped; it has nothing to touch either.
  HANDLE hMapping =
      ok && cbFile > 0 ? CreateFileMappingW(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
  ok = ok && (cbFile == 0 || hMapping);
  for (ULONGLONG ullAt = 0; ok && ullAt < cbFile; ullAt += cbWindow) {
    const SIZE_T cb = static_cast<SIZE_T>(cbFile - ullAt < cbWindow ? cbFile - ullAt : cbWindow);
    const void* pView = MapViewOfFile(hMapping, FILE_MAP_READ, static_cast<DWORD>(ullAt >> 32),
                                      static_cast<DWORD>(ullAt), cb);
    if (!pView) {
      ok = false;
      break;
    }
    const volatile BYTE* pBytes = static_cast<const BYTE*>(pView);
    for (SIZE_T i = 0; i < cb; i += 4096) *pullSum += pBytes[i];
    UnmapViewOfFile(pView);
  }
  if (hMapping) CloseHandle(hMapping);
  CloseHandle(hFile);
  *pllBytes = static_cast<LONGLONG>(cbFile);
  return ok;
}
