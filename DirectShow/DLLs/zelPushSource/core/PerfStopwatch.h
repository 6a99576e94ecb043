// CPerfStopwatch: the pin's stopwatch over the high-resolution performance counter, timing the
// interval between two repositioning requests for the seek throttle. The counter source is a
// seam so unit tests can drive the throttle deterministically.
#pragma once

#include "ZelPlatform.h"

class CPerfStopwatch {
 public:
  // Returns the counter's current value; replaces QueryPerformanceCounter in tests.
  typedef LONGLONG (*CounterFn)(void* context);

  CPerfStopwatch();

  void Start();
  void Stop();
  void Reset();
  double ElapsedMilliseconds() const;

  // Test seam: the counter and its frequency (ticks per second). A null function restores the
  // performance counter.
  void SetCounter(CounterFn fn, void* context, LONGLONG frequency);

 private:
  LONGLONG ReadCounter() const;

  BOOL m_bRunning;
  LONGLONG m_llFrequency;
  LONGLONG m_llStartCount;
  LONGLONG m_llStopCount;
  LONGLONG m_llElapsedTicks;
  CounterFn m_pfnCounter;
  void* m_pCounterContext;
};
