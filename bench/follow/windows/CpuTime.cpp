// Process CPU time on Windows: GetProcessTimes (kernel plus user time, 100-ns units).
#include "../CpuTime.h"

#include "ZelPlatform.h"

namespace {
double Seconds(const FILETIME& ft) {
  const ULONGLONG ull = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(ull) / 1e7;
}
}  // namespace

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}
