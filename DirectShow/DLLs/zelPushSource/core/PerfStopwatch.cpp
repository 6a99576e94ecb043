// Stopwatch over QueryPerformanceCounter (or an injected counter), in ticks summed over its
// Start-to-Stop intervals since the last Reset.
#include "PerfStopwatch.h"

CPerfStopwatch::CPerfStopwatch()
    : m_bRunning(0),
      m_llFrequency(0),
      m_llStartCount(0),
      m_llStopCount(0),
      m_llElapsedTicks(0),
      m_pfnCounter(nullptr),
      m_pCounterContext(nullptr) {
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  QueryPerformanceFrequency(&frequency);  // a frequency left at 0 makes every elapsed time 0.0
  m_llFrequency = frequency.QuadPart;
}

// An injected counter replaces the performance counter entirely, so its ticks are converted with
// the frequency passed to SetCounter.
LONGLONG CPerfStopwatch::ReadCounter() const {
  if (m_pfnCounter) return m_pfnCounter(m_pCounterContext);
  LARGE_INTEGER count;
  count.QuadPart = 0;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

void CPerfStopwatch::Start() {
  m_bRunning = 1;
  m_llStartCount = ReadCounter();
}

void CPerfStopwatch::Stop() {
  m_llStopCount = ReadCounter();
  m_bRunning = 0;
  // m_llStartCount is kept, so Stop, Reset, Stop measures the second interval from the same start;
  // CSeekThrottle::Passes relies on this after a refusal.
  m_llElapsedTicks += m_llStopCount - m_llStartCount;
}

void CPerfStopwatch::Reset() { m_llElapsedTicks = 0; }

double CPerfStopwatch::ElapsedMilliseconds() const {
  if (m_llFrequency == 0) return 0.0;
  // Working in double keeps fractions of a millisecond: 25,000 ticks at 10,000,000 per second give
  // 2.5.
  return static_cast<double>(m_llElapsedTicks) * 1000.0 / static_cast<double>(m_llFrequency);
}

// A start count or sum taken earlier stays in the old counter's ticks, so Reset and Start must
// follow a switch.
void CPerfStopwatch::SetCounter(CounterFn fn, void* context, LONGLONG frequency) {
  m_pfnCounter = fn;
  m_pCounterContext = context;
  if (fn) {
    m_llFrequency = frequency;
  } else {
    LARGE_INTEGER f;
    f.QuadPart = 0;
    QueryPerformanceFrequency(&f);
    m_llFrequency = f.QuadPart;
  }
}
