// The output pin in the timeshift mode: IMediaSeeking on the stream's own timeline, seeks that
// move the reader to an entry point (coalesced within the throttle's window and applied by the
// indexer's timer), the worker's start of a pass, and the growing length's event.
//
// Positions: the current position is the entry point of the pass in progress (where a Stop and a
// Run resume): the one a seek gave until the pass has delivered a sample, then the entry point
// the delivered bytes have reached. The stop position is the one a caller set, else the duration,
// which grows with the index; it is reported and announced with each new segment, and playback
// goes on past it to the end of the stream.
#include "pin/VixMediaStream.h"

#include "core/CheckedMath.h"

#include <limits>

namespace {

// Offset of the first start code (00 00 01) at or after iFrom in p[0, cb); cb when none.
DWORD NextStartCode(const BYTE* p, DWORD cb, DWORD iFrom) {
  for (DWORD i = iFrom; i + 3 <= cb; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  }
  return cb;
}

}  // namespace

void CVixMediaStream::CatchUpTimeline() { m_Indexer.CatchUp(); }

// --- positions; the caller holds m_csPosition ---------------------------------------------------

TIMELINE_ENTRY CVixMediaStream::CurrentEntry() const {
  if (m_bTsSeekGiven || m_llTsDelivered < 0) return m_tsEntry;
  const TIMELINE_ENTRY reached = m_Timeline.EntryBefore(m_llTsDelivered);
  return reached.llOffset > m_tsEntry.llOffset ? reached : m_tsEntry;
}

bool CVixMediaStream::TimeshiftReport(LONGLONG llTime, LONGLONG* pllValue) const {
  if (!m_bFrameTimeFormat) {
    *pllValue = llTime;
    return true;
  }
  return m_Timeline.TimeToFrame(llTime, pllValue);
}

LONGLONG CVixMediaStream::TimeshiftStopTime() const {
  return m_bTsStopSet ? m_llTsStop : m_Timeline.Duration();
}

LONGLONG CVixMediaStream::TimeshiftRequestedTime(LONGLONG llValue) const {
  LONGLONG llTime = llValue;
  // A frame whose time has no 64-bit value lies beyond any end: the largest time stands for it.
  if (m_bFrameTimeFormat && !m_Timeline.FrameToTime(llValue, &llTime))
    llTime = std::numeric_limits<LONGLONG>::max();
  return llTime;
}

// --- IMediaSeeking ------------------------------------------------------------------------------

HRESULT CVixMediaStream::TimeshiftDuration(LONGLONG* pDuration) {
  CatchUpTimeline();
  CAutoLock lock(&m_csPosition);
  *pDuration = m_bFrameTimeFormat ? m_Timeline.FrameCount() : m_Timeline.Duration();
  return S_OK;
}

HRESULT CVixMediaStream::TimeshiftStop(LONGLONG* pStop) {
  CatchUpTimeline();
  CAutoLock lock(&m_csPosition);
  if (!TimeshiftReport(TimeshiftStopTime(), pStop)) return E_FAIL;
  return S_OK;
}

HRESULT CVixMediaStream::TimeshiftCurrent(LONGLONG* pCurrent) {
  CAutoLock lock(&m_csPosition);
  const TIMELINE_ENTRY entry = CurrentEntry();
  *pCurrent = m_bFrameTimeFormat ? entry.llFrame : entry.llTime;
  return S_OK;
}

HRESULT CVixMediaStream::TimeshiftAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  CatchUpTimeline();
  CAutoLock lock(&m_csPosition);
  *pEarliest = 0;
  *pLatest = m_bFrameTimeFormat ? m_Timeline.FrameCount() : m_Timeline.Duration();
  return S_OK;
}

// Equal formats copy the value, even unsupported ones; another pair that is not the two formats
// leaves the target as it was. E_INVALIDARG when the converted value has no 64-bit value.
HRESULT CVixMediaStream::TimeshiftConvert(LONGLONG* pTarget, const GUID& targetFormat,
                                          LONGLONG llSource, const GUID& sourceFormat) {
  if (targetFormat == sourceFormat) {
    *pTarget = llSource;
    return S_OK;
  }
  CatchUpTimeline();
  LONGLONG llValue = 0;
  if (sourceFormat == TIME_FORMAT_FRAME && targetFormat == TIME_FORMAT_MEDIA_TIME) {
    if (!m_Timeline.FrameToTime(llSource, &llValue)) return E_INVALIDARG;
    *pTarget = llValue;
  } else if (sourceFormat == TIME_FORMAT_MEDIA_TIME && targetFormat == TIME_FORMAT_FRAME) {
    if (!m_Timeline.TimeToFrame(llSource, &llValue)) return E_INVALIDARG;
    *pTarget = llValue;
  }
  return S_OK;
}

// The current position: absolute, or relative to the reported current position (incremental is
// taken as absolute, as in the default mode); it must not be negative, and one beyond the end in
// either format is the live edge. The stop: absolute, relative to the stop position, or
// incremental from the new current position; it must not lie before the current position. A
// request that passes the throttle is applied now; one within the window waits, replacing one
// that waited, and the throttle's timer applies the last when the window ends (ApplyDueSeek);
// while stopped the request is where the next Run starts. Either way the positions are reported
// at once. Whether the worker exists is asked under the state lock alone, before m_csPosition:
// see the lock order in the header.
HRESULT CVixMediaStream::TimeshiftSetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                               LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD dwCurrentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD dwStopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  CatchUpTimeline();
  // Serialises the request with the filter's state changes and with every other reposition.
  CAutoLock stateLock(m_pFilter->pStateLock());
  const bool bWorker = ThreadExists() != FALSE;
  {
    CAutoLock lock(&m_csPosition);
    TIMELINE_ENTRY entry = CurrentEntry();
    if (dwCurrentBits != AM_SEEKING_NoPositioning) {
      LONGLONG llValue = *pCurrent;
      const LONGLONG llNow = m_bFrameTimeFormat ? entry.llFrame : entry.llTime;
      if (dwCurrentBits == AM_SEEKING_RelativePositioning &&
          !CheckedAdd(llValue, llNow, &llValue)) {
        return E_INVALIDARG;
      }
      if (llValue < 0) return E_INVALIDARG;
      entry = m_Timeline.EntryAt(TimeshiftRequestedTime(llValue));
    }
    const LONGLONG llCurrentValue = m_bFrameTimeFormat ? entry.llFrame : entry.llTime;

    LONGLONG llStopTime = TimeshiftStopTime();
    LONGLONG llStopValue = 0;
    if (!TimeshiftReport(llStopTime, &llStopValue)) return E_INVALIDARG;
    if (dwStopBits != AM_SEEKING_NoPositioning) {
      LONGLONG llBase = 0;
      if (dwStopBits == AM_SEEKING_RelativePositioning) llBase = llStopValue;
      if (dwStopBits == AM_SEEKING_IncrementalPositioning) llBase = llCurrentValue;
      if (!CheckedAdd(*pStop, llBase, &llStopValue) || llStopValue < llCurrentValue) {
        return E_INVALIDARG;
      }
      llStopTime = TimeshiftRequestedTime(llStopValue);
    }

    if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = llCurrentValue;
    if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = llStopValue;
    if (dwStopBits != AM_SEEKING_NoPositioning) {
      m_llTsStop = llStopTime;
      m_bTsStopSet = true;
    }
    if (dwCurrentBits == AM_SEEKING_NoPositioning) return S_OK;  // the reader stays where it is

    m_tsEntry = entry;
    m_bTsSeekGiven = true;
    m_llTsDelivered = -1;
    if (m_dwLockPause) Sleep(m_dwLockPause);
    if (!bWorker) {
      m_bTsPending = false;
      return S_OK;
    }
    if (!TimeshiftSeekIsDue()) return S_OK;
  }
  ApplyTimeshiftSeek();
  return S_OK;
}

bool CVixMediaStream::TimeshiftSeekIsDue() {
  ULONGLONG ullRemaining = 0;
  // Without the indexer's thread no timer would apply a waiting request: it goes now.
  if (!SeekThrottlePasses(&ullRemaining) && m_Indexer.IsRunning()) {
    m_bTsPending = true;
    m_Indexer.SetTimer(static_cast<DWORD>(ullRemaining));
    return false;
  }
  m_bTsPending = false;
  return true;
}

// The timer's turn of a request that waited, on the path of a caller's: the state lock, the
// throttle under m_csPosition, and the reposition under the state lock alone. The state lock is
// only tried: Inactive holds it while it ends the indexer's thread, which this runs on, so a busy
// lock asks again a millisecond later instead of waiting.
void CVixMediaStream::ApplyDueSeek() {
  CCritSec* pStateLock = m_pFilter->pStateLock();
  if (!pStateLock->TryLock()) {
    m_Indexer.SetTimer(1);
    return;
  }
  bool bDue = false;
  if (ThreadExists()) {
    CAutoLock lock(&m_csPosition);
    bDue = m_bTsPending && TimeshiftSeekIsDue();
  }
  if (bDue) ApplyTimeshiftSeek();
  pStateLock->Unlock();
}

// --- the reposition, the pass, the indexer's calls
// ------------------------------------------------

// As the default mode's reposition: the wait for the writer and the downstream are released, the
// worker leaves its pass, and the new pass starts at m_tsEntry with a new segment. The caller holds
// the state lock (so the worker exists throughout) and no other pin lock.
void CVixMediaStream::ApplyTimeshiftSeek() {
  m_bRepositioning = TRUE;
  m_Reader.Wake();
  DeliverBeginFlush();
  CallWorker(CMD_STOP);
  {
    // The pass has ended: the flushed renderers no longer hold its end of stream.
    CAutoLock lock(&m_csEnd);
    m_bEnded = false;
  }
  {
    CAutoLock lock(&m_csPosition);
    m_bNewSegment = TRUE;
    m_bRepositioning = FALSE;
    m_bTsRestart = true;
  }
  m_Reader.ClearWake();
  DeliverEndFlush();
  CallWorker(CMD_RUN);
}

void CVixMediaStream::StartTimeshiftPass() {
  TIMELINE_ENTRY entry;
  {
    CAutoLock lock(&m_csPosition);
    if (!m_bTsRestart) return;
    m_bTsRestart = false;
    m_bTsSeekGiven = false;
    m_llTsDelivered = -1;
    entry = m_tsEntry;
  }
  m_Reader.SetReadOffset(entry.llOffset);
  // The sequence header: its start code up to the next start code (at most 140 bytes, with both
  // quantiser matrices). A later GOP header is indexed, so its bytes are all written.
  m_cbPrefix = 0;
  if (entry.llPrefixOffset >= 0) {
    const DWORD cbRead = m_Reader.ReadAt(entry.llPrefixOffset, m_abPrefix, kMaxPrefixBytes);
    const DWORD cbHeader = NextStartCode(m_abPrefix, cbRead, 4);
    if (cbHeader < cbRead) m_cbPrefix = cbHeader;
  }
  // From the file's first byte the stream is delivered as it is; a pass from anywhere else
  // follows a flush (a seek, a Stop and a Run) and cuts the stream there.
  m_bBreakLink = m_Timeline.Kind() == ESourceKind::Video && entry.llOffset > 0;
}

// A decoder that keeps its reference pictures across the flush would predict the leading
// B-pictures of an open GOP (closed_gop 0) from pictures of the previous pass: broken_link tells
// it that they cannot be decoded. The GOP header follows the sequence header and its extensions
// and user data, if any; its byte 7 holds the time code's last bit, closed_gop (0x40) and
// broken_link (0x20). Only the first sample's bytes are looked at: an entry point is a header
// that is written whole, and a block is far longer than the headers.
void CVixMediaStream::BreakEntryLink(BYTE* pData, DWORD cb) {
  m_bBreakLink = false;
  for (DWORD i = NextStartCode(pData, cb, 0); i + 4 <= cb; i = NextStartCode(pData, cb, i + 4)) {
    const BYTE bCode = pData[i + 3];
    if (bCode == 0xB8) {
      if (i + 8 <= cb && (pData[i + 7] & 0x40) == 0) pData[i + 7] |= 0x20;
      return;
    }
    // Sequence header, extension, user data: the GOP header may follow; anything else is past it.
    if (bCode != 0xB3 && bCode != 0xB5 && bCode != 0xB2) return;
  }
}

void CVixMediaStream::OnTimelineLength(bool) { m_pFilter->NotifyEvent(EC_LENGTH_CHANGED, 0, 0); }

void CVixMediaStream::OnTimelineTimer() { ApplyDueSeek(); }
