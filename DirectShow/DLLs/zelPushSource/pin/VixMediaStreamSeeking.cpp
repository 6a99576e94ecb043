// IMediaSeeking on the output pin: each method checks the caller's pointers, takes the position
// lock and asks the positions of the selected mode (Positions(): CFrameTimeline, or
// CTimeshiftPositions with ZEL_FOLLOW_TIMESHIFT); SetPositions and the throttle timer's turn
// reposition the worker through one sequence.
#include "pin/VixMediaStream.h"

namespace {

bool IsSupportedFormat(const GUID& format) {
  return format == TIME_FORMAT_MEDIA_TIME || format == TIME_FORMAT_FRAME;
}

}  // namespace

IStreamPositions& CVixMediaStream::Positions() {
  if (Timeshift()) return m_TimeshiftPositions;
  return m_FramePositions;
}

bool CVixMediaStream::FrameToMediaTime(LONGLONG llFrame, LONGLONG* pllTime) {
  return CFrameTimeline::FrameToMediaTime(llFrame, pllTime);
}

bool CVixMediaStream::MediaTimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const {
  return m_FramePositions.TimeToFrame(llTime, pllFrame);
}

// --- capabilities and formats -----------------------------------------------------------------

STDMETHODIMP CVixMediaStream::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = Positions().Capabilities();
  return S_OK;
}

STDMETHODIMP CVixMediaStream::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD dwRequested = *pCapabilities;
  *pCapabilities = dwRequested & Positions().Capabilities();
  return *pCapabilities == dwRequested ? S_OK : S_FALSE;
}

STDMETHODIMP CVixMediaStream::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsSupportedFormat(*pFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CVixMediaStream::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_csPosition);
  *pFormat = m_bFrameTimeFormat ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CVixMediaStream::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_csPosition);
  const GUID& selected = m_bFrameTimeFormat ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME;
  return *pFormat == selected ? S_OK : S_FALSE;
}

STDMETHODIMP CVixMediaStream::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  if (!IsSupportedFormat(*pFormat)) return E_INVALIDARG;
  CAutoLock lock(&m_csPosition);
  m_bFrameTimeFormat = *pFormat == TIME_FORMAT_FRAME ? TRUE : FALSE;
  return S_OK;
}

// --- positions --------------------------------------------------------------------------------

STDMETHODIMP CVixMediaStream::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  Positions().Refresh();
  CAutoLock lock(&m_csPosition);
  *pDuration = Positions().Duration(m_bFrameTimeFormat != FALSE);
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  Positions().Refresh();
  CAutoLock lock(&m_csPosition);
  return Positions().StopPosition(m_bFrameTimeFormat != FALSE, pStop);
}

STDMETHODIMP CVixMediaStream::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  CAutoLock lock(&m_csPosition);
  *pCurrent = Positions().CurrentPosition(m_bFrameTimeFormat != FALSE);
  return S_OK;
}

// Equal formats copy the value, even unsupported ones; another pair that is not the two formats
// leaves the target as it was. E_INVALIDARG when the converted value has no 64-bit value.
STDMETHODIMP CVixMediaStream::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                LONGLONG Source, const GUID* pSourceFormat) {
  if (!pTargetFormat || !pSourceFormat || !pTarget) return E_POINTER;
  if (*pTargetFormat == *pSourceFormat) {
    *pTarget = Source;
    return S_OK;
  }
  Positions().Refresh();
  CAutoLock lock(&m_csPosition);
  LONGLONG llValue = 0;
  if (*pSourceFormat == TIME_FORMAT_FRAME && *pTargetFormat == TIME_FORMAT_MEDIA_TIME) {
    if (!Positions().FrameToTime(Source, &llValue)) return E_INVALIDARG;
    *pTarget = llValue;
  } else if (*pSourceFormat == TIME_FORMAT_MEDIA_TIME && *pTargetFormat == TIME_FORMAT_FRAME) {
    if (!Positions().TimeToFrame(Source, &llValue)) return E_INVALIDARG;
    *pTarget = llValue;
  }
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (!pCurrent || !pStop) return E_POINTER;
  Positions().Refresh();
  CAutoLock lock(&m_csPosition);
  *pCurrent = Positions().CurrentPosition(m_bFrameTimeFormat != FALSE);
  return Positions().StopPosition(m_bFrameTimeFormat != FALSE, pStop);
}

STDMETHODIMP CVixMediaStream::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (!pEarliest || !pLatest) return E_POINTER;
  Positions().Refresh();
  CAutoLock lock(&m_csPosition);
  Positions().Available(m_bFrameTimeFormat != FALSE, pEarliest, pLatest);
  return S_OK;
}

// --- rate and preroll -------------------------------------------------------------------------

STDMETHODIMP CVixMediaStream::SetRate(double) { return E_NOTIMPL; }

STDMETHODIMP CVixMediaStream::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(&m_csPosition);
  *pdRate = Positions().Rate();
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  return E_NOTIMPL;
}

// --- repositioning ----------------------------------------------------------------------------

// The filter's state lock serialises a reposition with the filter's state changes and with other
// repositions: a command sent between Inactive's stop and exit would restart a worker that is
// being ended (or wait for one that has gone), and another reposition's ClearWake could undo this
// one's Wake while its stop is still to come, leaving the reader in its wait for the writer. The
// worker never takes this lock, so holding it across the commands is as safe as it is for
// Inactive. Whether the worker exists is asked under it alone, before m_csPosition (see the lock
// order in the header). Null pointers that a request needs are refused before anything else.
STDMETHODIMP CVixMediaStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                           LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD dwCurrentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD dwStopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if (dwCurrentBits != AM_SEEKING_NoPositioning && !pCurrent) return E_POINTER;
  if (dwStopBits != AM_SEEKING_NoPositioning && !pStop) return E_POINTER;
  Positions().Refresh();
  CAutoLock stateLock(m_pFilter->pStateLock());
  const bool bWorker = ThreadExists() != FALSE;
  {
    CAutoLock lock(&m_csPosition);
    ESeekTurn turn = ESeekTurn::None;
    const HRESULT hr = Positions().Request(m_bFrameTimeFormat != FALSE, pCurrent, dwCurrentFlags,
                                           pStop, dwStopFlags, bWorker, &turn);
    if (m_dwLockPause) Sleep(m_dwLockPause);
    if (FAILED(hr) || turn != ESeekTurn::Reposition) return hr;
  }
  Reposition();
  return S_OK;
}

// The timer's turn of a request that waited, on the path of a caller's: the state lock, the
// throttle under m_csPosition, and the reposition under the state lock alone. The state lock is
// only tried: Inactive holds it while it ends the timer's thread, which this runs on, so a busy
// lock asks again a millisecond later instead of waiting.
void CVixMediaStream::OnSeekTimer() {
  CCritSec* pStateLock = m_pFilter->pStateLock();
  if (!pStateLock->TryLock()) {
    m_ThrottleTimer.Set(1);
    return;
  }
  bool bDue = false;
  if (ThreadExists()) {
    CAutoLock lock(&m_csPosition);
    bDue = Positions().TakeDueSeek();
  }
  if (bDue) Reposition();
  pStateLock->Unlock();
}

// The results of the commands are not needed: with the filter stopped there is no worker and
// both fail at once, and an unconnected pin has nobody to flush; the positions are installed
// anyway.
void CVixMediaStream::Reposition() {
  m_bRepositioning = TRUE;
  m_Reader.Wake();  // a wait for the writer ends now, so the pass in progress finishes promptly
  DeliverBeginFlush();
  CallWorker(CMD_STOP);
  {
    // The pass has ended: the flushed renderers no longer hold its end of stream.
    CAutoLock lock(&m_csEnd);
    m_bEnded = false;
  }
  {
    CAutoLock lock(&m_csPosition);
    Positions().OnRepositioned();
    m_bNewSegment = TRUE;
    m_bRepositioning = FALSE;
  }
  m_Reader.ClearWake();
  DeliverEndFlush();
  CallWorker(CMD_RUN);
}
