// The seek throttle's decision on its stopwatch.
#include "SeekThrottle.h"

#include "FrameTimeline.h"

bool CSeekThrottle::Passes(ULONGLONG* pullRemaining) {
  if (m_bFirst) {
    m_Stopwatch.Reset();
    m_Stopwatch.Start();
    m_bFirst = false;
    return true;
  }
  m_Stopwatch.Stop();
  const ULONGLONG ullElapsed = CFrameTimeline::WholeMilliseconds(m_Stopwatch.ElapsedMilliseconds());
  // 10,000 units of 100 ns make a millisecond: a period of 400000 gives 40, so 25 elapsed leaves
  // 15.
  const ULONGLONG ullThreshold = static_cast<ULONGLONG>(m_llPeriod / 10000);
  // Clears only the sum; after a refusal the next Stop still measures from the accepted start.
  m_Stopwatch.Reset();
  if (ullElapsed < ullThreshold) {
    if (pullRemaining) *pullRemaining = ullThreshold - ullElapsed;
    return false;
  }
  m_Stopwatch.Start();
  return true;
}
