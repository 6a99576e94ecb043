// The performance counter and tick counts, all read from one monotonic clock (steady_clock,
// CLOCK_MONOTONIC on Linux), so they never jump with the wall clock.
#include "native/NativeWin32.h"

#include <chrono>

namespace {

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (lpPerformanceCount == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpPerformanceCount->QuadPart = NowNanoseconds();
  return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (lpFrequency == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpFrequency->QuadPart = 1000000000;
  return TRUE;
}

extern "C" ULONGLONG WINAPI GetTickCount64(void) {
  return static_cast<ULONGLONG>(NowNanoseconds() / 1000000);
}

extern "C" DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

extern "C" DWORD WINAPI timeGetTime(void) { return GetTickCount(); }
