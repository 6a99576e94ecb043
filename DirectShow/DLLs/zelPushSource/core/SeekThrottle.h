// CSeekThrottle: the pin's seek throttle. A request passes when at least one frame period (in
// whole milliseconds) has passed since the last one that passed; the first request of its life
// always passes. A refused request leaves the stopwatch stopped with the last accepted start, so
// the next one measures from there. The stopwatch's counter is a test seam.
#pragma once

#include "ZelPlatform.h"
#include "PerfStopwatch.h"

class CSeekThrottle {
 public:
  explicit CSeekThrottle(LONGLONG llPeriod) : m_llPeriod(llPeriod) {}

  // True when a request passes now; when refused, *pullRemaining (may be NULL) is the
  // milliseconds until one would.
  bool Passes(ULONGLONG* pullRemaining = nullptr);
  CPerfStopwatch& Stopwatch() { return m_Stopwatch; }

 private:
  CPerfStopwatch m_Stopwatch;
  LONGLONG m_llPeriod;  // 100-ns units
  bool m_bFirst = true;
};
