// The timeshift mode's positions: the answers on the stream's timeline, the request rules and
// the throttle's waiting request, and where each pass starts.
#include "TimeshiftPositions.h"

#include "CheckedMath.h"

#include <limits>

CTimeshiftPositions::CTimeshiftPositions(CSeekThrottle* pThrottle, CStreamTimeline* pTimeline,
                                         CTimelineIndexer* pIndexer, CSeekTimer* pTimer)
    : m_pThrottle(pThrottle),
      m_pTimeline(pTimeline),
      m_pIndexer(pIndexer),
      m_pTimer(pTimer),
      m_Entry() {
  m_Entry.llPrefixOffset = -1;
}

// m_llStop keeps its old value here: with m_bStopSet false, StopTime answers the duration instead.
// A timer tick still to come finds m_bPending false, so TakeDueSeek refuses it.
void CTimeshiftPositions::Reset() {
  m_Entry = m_pTimeline->EntryAt(0);
  m_llDelivered = -1;
  m_bStopSet = false;
  m_bPending = false;
  m_bSeekGiven = false;
  m_bRestart = false;
}

DWORD CTimeshiftPositions::Capabilities() const {
  return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration |
         AM_SEEKING_Source;
}

void CTimeshiftPositions::Refresh() { m_pIndexer->CatchUp(); }

LONGLONG CTimeshiftPositions::Duration(bool bFrames) const {
  return bFrames ? m_pTimeline->FrameCount() : m_pTimeline->Duration();
}

HRESULT CTimeshiftPositions::StopPosition(bool bFrames, LONGLONG* pStop) const {
  return Report(bFrames, StopTime(), pStop) ? S_OK : E_FAIL;
}

LONGLONG CTimeshiftPositions::CurrentPosition(bool bFrames) const {
  const TIMELINE_ENTRY entry = CurrentEntry();
  return bFrames ? entry.llFrame : entry.llTime;
}

void CTimeshiftPositions::Available(bool bFrames, LONGLONG* pEarliest, LONGLONG* pLatest) const {
  *pEarliest = 0;
  *pLatest = Duration(bFrames);
}

bool CTimeshiftPositions::FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const {
  return m_pTimeline->FrameToTime(llFrame, pllTime);
}

bool CTimeshiftPositions::TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const {
  return m_pTimeline->TimeToFrame(llTime, pllFrame);
}

// Works on local copies until both the current and the stop request have been accepted, so a
// refused request leaves the positions and the caller's values unchanged. A pointer whose flags
// carry positioning bits must not be null.
HRESULT CTimeshiftPositions::Request(bool bFrames, LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                     LONGLONG* pStop, DWORD dwStopFlags, bool bWorker,
                                     ESeekTurn* pTurn) {
  const DWORD dwCurrentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD dwStopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  TIMELINE_ENTRY entry = CurrentEntry();
  if (dwCurrentBits != AM_SEEKING_NoPositioning &&
      !RequestedEntry(bFrames, *pCurrent, dwCurrentBits, &entry)) {
    return E_INVALIDARG;
  }
  // This is the value of the entry point found, not the value asked for; it is what the caller
  // gets back and what the new stop is measured against.
  const LONGLONG llCurrentValue = bFrames ? entry.llFrame : entry.llTime;
  LONGLONG llStopTime = StopTime();
  LONGLONG llStopValue = 0;
  // In frames this refuses the request when the present stop time has no frame number, even if the
  // caller moves just the current position.
  if (!Report(bFrames, llStopTime, &llStopValue)) return E_INVALIDARG;
  if (dwStopBits != AM_SEEKING_NoPositioning &&
      !RequestedStop(bFrames, *pStop, dwStopBits, llCurrentValue, &llStopValue, &llStopTime)) {
    return E_INVALIDARG;
  }

  if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = llCurrentValue;
  if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = llStopValue;
  if (dwStopBits != AM_SEEKING_NoPositioning) {
    m_llStop = llStopTime;
    m_bStopSet = true;
  }
  *pTurn = ESeekTurn::None;
  if (dwCurrentBits == AM_SEEKING_NoPositioning) return S_OK;  // the reader stays where it is
  *pTurn = TakeSeek(entry, bWorker);
  return S_OK;
}

// With the current position at 500, a relative -200 gives 300, while a relative -600 gives -100
// and is refused, as is a sum that overflows.
bool CTimeshiftPositions::RequestedEntry(bool bFrames, LONGLONG llValue, DWORD dwBits,
                                         TIMELINE_ENTRY* pEntry) const {
  const LONGLONG llNow = bFrames ? pEntry->llFrame : pEntry->llTime;
  if (dwBits == AM_SEEKING_RelativePositioning && !CheckedAdd(llValue, llNow, &llValue)) {
    return false;
  }
  if (llValue < 0) return false;
  *pEntry = m_pTimeline->EntryAt(RequestedTime(bFrames, llValue));
  return true;
}

bool CTimeshiftPositions::RequestedStop(bool bFrames, LONGLONG llValue, DWORD dwBits,
                                        LONGLONG llCurrentValue, LONGLONG* pllStopValue,
                                        LONGLONG* pllStopTime) const {
  LONGLONG llBase = 0;
  // The masked value is compared whole because incremental positioning (3) contains the bit of
  // relative positioning (2). With stop 1000 and current 400, absolute 700 gives 700, relative
  // -200 gives 800 and incremental 300 gives 700; relative -700 gives 300, before the current
  // position, and is refused.
  if (dwBits == AM_SEEKING_RelativePositioning) llBase = *pllStopValue;
  if (dwBits == AM_SEEKING_IncrementalPositioning) llBase = llCurrentValue;
  LONGLONG llStopValue = 0;
  if (!CheckedAdd(llValue, llBase, &llStopValue) || llStopValue < llCurrentValue) return false;
  *pllStopValue = llStopValue;
  *pllStopTime = RequestedTime(bFrames, llStopValue);
  return true;
}

// Installs the entry even when the request has to wait, so CurrentEntry reports the new position
// at once. Clearing m_bPending drops an older waiting request; SeekIsDue sets it again if this one
// must wait too. Without a worker the throttle is not asked.
ESeekTurn CTimeshiftPositions::TakeSeek(const TIMELINE_ENTRY& entry, bool bWorker) {
  m_Entry = entry;
  m_bSeekGiven = true;
  m_llDelivered = -1;
  m_bPending = false;
  if (!bWorker) return ESeekTurn::None;
  return SeekIsDue() ? ESeekTurn::Reposition : ESeekTurn::Wait;
}

// The throttle is asked only if a request waits. If the window is still closed, SeekIsDue sets the
// timer again and the request stays pending.
bool CTimeshiftPositions::TakeDueSeek() { return m_bPending && SeekIsDue(); }

bool CTimeshiftPositions::SeekIsDue() {
  ULONGLONG ullRemaining = 0;
  // Without the timer's thread nothing would apply a waiting request: it goes now.
  if (!m_pThrottle->Passes(&ullRemaining) && m_pTimer->IsRunning()) {
    m_bPending = true;
    m_pTimer->Set(static_cast<DWORD>(ullRemaining));
    return false;
  }
  m_bPending = false;
  return true;
}

void CTimeshiftPositions::OnWorkerStart() {
  // CurrentEntry must be read before m_bSeekGiven is set, since with the flag set it returns the
  // old m_Entry and the progress of the last pass would be lost.
  if (!m_bSeekGiven) m_Entry = CurrentEntry();
  m_bSeekGiven = true;
  m_bRestart = true;
}

bool CTimeshiftPositions::StartPass(PASS_START* pStart) {
  if (!m_bRestart) return false;
  m_bRestart = false;
  m_bSeekGiven = false;
  // Cleared again although TakeSeek did so: the old pass may have reported deliveries while the
  // seek waited, and those offsets say nothing about the new pass.
  m_llDelivered = -1;
  pStart->llOffset = m_Entry.llOffset;
  pStart->llPrefixOffset = m_Entry.llPrefixOffset;
  pStart->llTime = m_Entry.llTime;
  pStart->llFrame = m_Entry.llFrame;
  return true;
}

void CTimeshiftPositions::Segment(LONGLONG* pllStart, LONGLONG* pllStop) const {
  *pllStart = m_Entry.llTime;
  *pllStop = StopTime();
}

TIMELINE_ENTRY CTimeshiftPositions::CurrentEntry() const {
  // m_bSeekGiven outranks the delivered offset because a pass still running during a wait goes on
  // calling OnDelivered. After a seek back to 300, its deliveries near 900 would otherwise bring
  // the old position back.
  if (m_bSeekGiven || m_llDelivered < 0) return m_Entry;
  const TIMELINE_ENTRY reached = m_pTimeline->EntryBefore(m_llDelivered);
  // The position does not fall behind the start of the pass: if the pass began at offset 5000 and
  // the entry found lies at 4000, m_Entry is returned.
  return reached.llOffset > m_Entry.llOffset ? reached : m_Entry;
}

bool CTimeshiftPositions::Report(bool bFrames, LONGLONG llTime, LONGLONG* pllValue) const {
  if (!bFrames) {
    *pllValue = llTime;
    return true;
  }
  return m_pTimeline->TimeToFrame(llTime, pllValue);
}

LONGLONG CTimeshiftPositions::StopTime() const {
  return m_bStopSet ? m_llStop : m_pTimeline->Duration();
}

// For a stop in frames, just the stored time is limited to the largest value; RequestedStop still
// reports the frame number that was asked for.
LONGLONG CTimeshiftPositions::RequestedTime(bool bFrames, LONGLONG llValue) const {
  LONGLONG llTime = llValue;
  // A frame whose time has no 64-bit value lies beyond any end: the largest time stands for it.
  if (bFrames && !m_pTimeline->FrameToTime(llValue, &llTime)) {
    llTime = std::numeric_limits<LONGLONG>::max();
  }
  return llTime;
}
