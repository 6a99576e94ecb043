// The portable part of the host signals: the count of interrupts and the rule for each.
#include "HostSignals.h"

#include <atomic>
#include <cstdlib>

namespace {
// Lock-free, so the signal handler may touch it.
std::atomic<int> g_cInterrupts{0};
}  // namespace

bool InterruptRequested() { return g_cInterrupts.load() > 0; }

void OnInterrupt() {
  if (g_cInterrupts.fetch_add(1) > 0) std::_Exit(kInterruptedExitStatus);
}
