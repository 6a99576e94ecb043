// The portable part of the host signals: the first interrupt's time and the rule for each.
#include "HostSignals.h"

#include <atomic>
#include <cstdlib>

namespace {

ULONGLONG TickCount() { return GetTickCount64(); }

// Lock-free, so the signal handler may touch them.
std::atomic<ULONGLONG (*)()> g_pfnNowMs{&TickCount};
// The first interrupt's time plus 1 (0: none yet).
std::atomic<ULONGLONG> g_ullFirstInterrupt{0};

}  // namespace

bool InterruptRequested() { return g_ullFirstInterrupt.load() != 0; }

void SetInterruptClock(ULONGLONG (*pfnNowMs)()) {
  g_pfnNowMs = pfnNowMs != nullptr ? pfnNowMs : &TickCount;
}

void OnInterrupt() {
  const ULONGLONG ullNow = g_pfnNowMs.load()() + 1;
  ULONGLONG ullFirst = 0;
  // Handlers may run at once (Windows runs each on a thread of its own): one of them is first.
  if (g_ullFirstInterrupt.compare_exchange_strong(ullFirst, ullNow)) return;
  // The first, delivered again (or read from the clock a moment before the first's handler).
  if (ullNow < ullFirst + kInterruptRepeatMs) return;
  std::_Exit(kInterruptedExitStatus);
}
