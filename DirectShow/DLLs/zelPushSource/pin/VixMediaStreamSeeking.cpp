// IMediaSeeking on the output pin: capabilities, the two time formats, position queries, format
// conversion and repositioning with its seek throttle. Positions are kept as 32-bit frame numbers
// and read as unsigned; all arithmetic on requested positions is signed 64-bit and checked, so a
// value whose result cannot be represented is refused instead of overflowing.
#include "pin/VixMediaStream.h"

#include "core/CheckedMath.h"

#include <limits>

namespace {

const LONGLONG kUnitsPerSecond = 10000000;
const LONGLONG kFramesPerSecond = 25;
// The largest |frame| whose product with kUnitsPerSecond fits in 64 bits.
const LONGLONG kMaxConvertibleFrame = std::numeric_limits<LONGLONG>::max() / kUnitsPerSecond;
// 4294967295 frames at 25 frames per second, reported in either time format.
const LONGLONG kDuration = 1717986918000000;

const DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                            AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                            AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration |
                            AM_SEEKING_CanPlayBackwards | AM_SEEKING_Source;
// The timeshift mode plays forwards only, at the stream's own rate.
const DWORD kTimeshiftCapabilities = kCapabilities & ~AM_SEEKING_CanPlayBackwards;

bool IsSupportedFormat(const GUID& format) {
  return format == TIME_FORMAT_MEDIA_TIME || format == TIME_FORMAT_FRAME;
}

// The last frame of a stream of llFrameCount frames; false when count - 1 cannot be represented.
bool LastFrame(LONGLONG llFrameCount, LONGLONG* pllLast) {
  if (llFrameCount == std::numeric_limits<LONGLONG>::min()) return false;
  *pllLast = llFrameCount - 1;
  return true;
}

// Elapsed milliseconds truncated to an unsigned integer; a negative or NaN time counts as 0 and
// one beyond the range as the largest value, since converting such a double is undefined.
ULONGLONG WholeMilliseconds(double dMilliseconds) {
  if (!(dMilliseconds >= 0.0)) return 0;
  if (dMilliseconds >= 18446744073709551616.0) return std::numeric_limits<ULONGLONG>::max();
  return static_cast<ULONGLONG>(dMilliseconds);
}

}  // namespace

// --- conversions ------------------------------------------------------------------------------

bool CVixMediaStream::FrameToMediaTime(LONGLONG llFrame, LONGLONG* pllTime) {
  if (!pllTime) return false;
  if (llFrame > kMaxConvertibleFrame || llFrame < -kMaxConvertibleFrame) return false;
  *pllTime = llFrame * kUnitsPerSecond / kFramesPerSecond;
  return true;
}

bool CVixMediaStream::MediaTimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const {
  if (!pllFrame) return false;
  double x = static_cast<double>(llTime) * FrameRate();
  x /= static_cast<double>(kUnitsPerSecond);
  // -2^63 is exact in double; anything outside [-2^63, 2^63) has no 64-bit value.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return false;
  *pllFrame = static_cast<LONGLONG>(x);
  return true;
}

double CVixMediaStream::FrameRate() const { return m_StreamInfo.nFrameRateCode == 3 ? 25.0 : 0.0; }

LONGLONG CVixMediaStream::ReportPosition(DWORD dwFrame) const {
  const LONGLONG llFrame = static_cast<LONGLONG>(dwFrame);  // zero extension
  if (m_bFrameTimeFormat) return llFrame;
  LONGLONG llTime = 0;
  FrameToMediaTime(llFrame, &llTime);  // any 32-bit frame number converts
  return llTime;
}

bool CVixMediaStream::ReportFrame(LONGLONG llFrame, LONGLONG* pllValue) const {
  if (m_bFrameTimeFormat) {
    *pllValue = llFrame;
    return true;
  }
  return FrameToMediaTime(llFrame, pllValue);
}

bool CVixMediaStream::RequestedFrame(LONGLONG llValue, LONGLONG* pllFrame) const {
  if (m_bFrameTimeFormat) {
    *pllFrame = llValue;
    return true;
  }
  return MediaTimeToFrame(llValue, pllFrame);
}

// --- capabilities and formats -----------------------------------------------------------------

STDMETHODIMP CVixMediaStream::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = Timeshift() ? kTimeshiftCapabilities : kCapabilities;
  return S_OK;
}

STDMETHODIMP CVixMediaStream::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD dwRequested = *pCapabilities;
  DWORD dwSupported = 0;
  GetCapabilities(&dwSupported);
  *pCapabilities = dwRequested & dwSupported;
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
  if (Timeshift()) return TimeshiftDuration(pDuration);
  CAutoLock lock(&m_csPosition);
  *pDuration = kDuration;
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  if (Timeshift()) return TimeshiftStop(pStop);
  CAutoLock lock(&m_csPosition);
  *pStop = ReportPosition(m_nStopFrame);
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  if (Timeshift()) return TimeshiftCurrent(pCurrent);
  CAutoLock lock(&m_csPosition);
  *pCurrent = ReportPosition(m_nCurrentFrame);
  return S_OK;
}

// Equal formats copy the value, even unsupported ones; a pair that is not converted leaves the
// target as it was. E_INVALIDARG when the converted value has no 64-bit representation.
STDMETHODIMP CVixMediaStream::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                LONGLONG Source, const GUID* pSourceFormat) {
  if (!pTargetFormat || !pSourceFormat || !pTarget) return E_POINTER;
  if (Timeshift()) return TimeshiftConvert(pTarget, *pTargetFormat, Source, *pSourceFormat);
  CAutoLock lock(&m_csPosition);
  if (*pTargetFormat == *pSourceFormat) {
    *pTarget = Source;
  } else if (*pSourceFormat == TIME_FORMAT_FRAME && *pTargetFormat == TIME_FORMAT_MEDIA_TIME) {
    LONGLONG llTime = 0;
    if (!FrameToMediaTime(Source, &llTime)) return E_INVALIDARG;
    *pTarget = llTime;
  } else if (*pSourceFormat == TIME_FORMAT_MEDIA_TIME && *pTargetFormat == TIME_FORMAT_FRAME) {
    LONGLONG llFrame = 0;
    if (!MediaTimeToFrame(Source, &llFrame)) return E_INVALIDARG;
    *pTarget = llFrame;
  }
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (!pCurrent || !pStop) return E_POINTER;
  if (Timeshift()) {
    const HRESULT hr = TimeshiftCurrent(pCurrent);
    return FAILED(hr) ? hr : TimeshiftStop(pStop);
  }
  CAutoLock lock(&m_csPosition);
  *pCurrent = ReportPosition(m_nCurrentFrame);
  *pStop = ReportPosition(m_nStopFrame);
  return S_OK;
}

// Earliest: the current frame in frames, the start of the stream in media time. Latest: the last
// frame; a frame count whose last frame or its media time cannot be represented saturates. The
// range is never reversed: when the last frame lies before the earliest position (no frames, a
// negative count, or more samples delivered than the stream has frames) latest is the earliest.
STDMETHODIMP CVixMediaStream::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (!pEarliest || !pLatest) return E_POINTER;
  if (Timeshift()) return TimeshiftAvailable(pEarliest, pLatest);
  CAutoLock lock(&m_csPosition);
  LONGLONG llLast = std::numeric_limits<LONGLONG>::min();
  LastFrame(m_StreamInfo.llFrameCount, &llLast);
  LONGLONG llEarliest = 0;
  LONGLONG llLatest = llLast;
  if (m_bFrameTimeFormat) {
    llEarliest = static_cast<LONGLONG>(m_nCurrentFrame);
  } else if (!FrameToMediaTime(llLast, &llLatest)) {
    llLatest =
        llLast < 0 ? std::numeric_limits<LONGLONG>::min() : std::numeric_limits<LONGLONG>::max();
  }
  *pEarliest = llEarliest;
  *pLatest = llLatest < llEarliest ? llEarliest : llLatest;
  return S_OK;
}

// --- rate and preroll -------------------------------------------------------------------------

STDMETHODIMP CVixMediaStream::SetRate(double) { return E_NOTIMPL; }

// The stream's frame rate, not a playback speed; in the timeshift mode the playback speed.
STDMETHODIMP CVixMediaStream::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(&m_csPosition);
  *pdRate = Timeshift() ? 1.0 : FrameRate();
  return S_OK;
}

STDMETHODIMP CVixMediaStream::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  return E_NOTIMPL;
}

// --- repositioning ----------------------------------------------------------------------------

// Lets a request through when at least one frame period (in whole milliseconds) has passed since
// the last accepted one; the first request of the pin's life always passes. A refused request
// leaves the stopwatch stopped with the last accepted start, so the next one measures from there,
// and sets *pullRemaining (may be NULL) to the milliseconds until it would pass. Caller holds
// m_csPosition.
bool CVixMediaStream::SeekThrottlePasses(ULONGLONG* pullRemaining) {
  if (m_bFirstSeek) {
    m_SeekTimer.Reset();
    m_SeekTimer.Start();
    m_bFirstSeek = FALSE;
    return true;
  }
  m_SeekTimer.Stop();
  const ULONGLONG ullElapsed = WholeMilliseconds(m_SeekTimer.ElapsedMilliseconds());
  const LONGLONG llThreshold = m_llFrameDuration / 10000;
  m_SeekTimer.Reset();
  if (ullElapsed < static_cast<ULONGLONG>(llThreshold)) {
    if (pullRemaining) *pullRemaining = static_cast<ULONGLONG>(llThreshold) - ullElapsed;
    return false;
  }
  m_SeekTimer.Start();
  return true;
}

// Lock order and rules: m_csPosition is held while the request is validated and throttled and
// again while the new positions are installed, never while the worker is woken, commanded or the
// flush is delivered. Null pointers that a request needs are refused before anything else.
STDMETHODIMP CVixMediaStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                           LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD dwCurrentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD dwStopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if (dwCurrentBits != AM_SEEKING_NoPositioning && !pCurrent) return E_POINTER;
  if (dwStopBits != AM_SEEKING_NoPositioning && !pStop) return E_POINTER;
  if (Timeshift()) return TimeshiftSetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);

  // The filter's state lock serialises a reposition with the filter's state changes and with
  // other repositions: a command sent between Inactive's stop and exit would restart a worker
  // that is being ended (or wait for one that has gone), and another reposition's ClearWake
  // could undo this one's Wake while its stop is still to come, leaving the reader in its wait
  // for the writer. The worker never takes this lock, so holding it across the commands is as
  // safe as it is for Inactive. Order: state lock, then m_csPosition.
  CAutoLock stateLock(m_pFilter->pStateLock());

  LONGLONG llCurrent = 0;
  LONGLONG llStop = 0;
  {
    CAutoLock lock(&m_csPosition);
    const LONGLONG llFrameCount = m_StreamInfo.llFrameCount;
    llCurrent = static_cast<LONGLONG>(m_nCurrentFrame);
    llStop = static_cast<LONGLONG>(m_nStopFrame);

    if (dwCurrentBits != AM_SEEKING_NoPositioning) {
      if (!RequestedFrame(*pCurrent, &llCurrent)) return E_INVALIDARG;
      if (dwCurrentBits == AM_SEEKING_RelativePositioning &&
          !CheckedAdd(llCurrent, static_cast<LONGLONG>(m_nCurrentFrame), &llCurrent)) {
        return E_INVALIDARG;
      }
      if (llCurrent < 0) return E_INVALIDARG;
      if (llCurrent >= llFrameCount && !LastFrame(llFrameCount, &llCurrent)) return E_INVALIDARG;
    }

    if (dwStopBits != AM_SEEKING_NoPositioning) {
      if (!RequestedFrame(*pStop, &llStop)) return E_INVALIDARG;
      if (dwStopBits == AM_SEEKING_RelativePositioning &&
          !CheckedAdd(llStop, static_cast<LONGLONG>(m_nStopFrame), &llStop)) {
        return E_INVALIDARG;
      }
      if (dwStopBits == AM_SEEKING_IncrementalPositioning &&
          !CheckedAdd(llStop, llCurrent, &llStop)) {
        return E_INVALIDARG;
      }
      if (llStop < 0 || llStop <= llCurrent) return E_INVALIDARG;
      if (llStop >= llFrameCount && !LastFrame(llFrameCount, &llStop)) return E_INVALIDARG;
    }

    if (llStop < llCurrent) return E_INVALIDARG;

    // Written back before the throttle decides, also for a request it then refuses. Both values
    // are converted first so that nothing is written when one cannot be represented.
    const bool bReturnCurrent = (dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent;
    const bool bReturnStop = (dwStopFlags & AM_SEEKING_ReturnTime) && pStop;
    LONGLONG llReturnCurrent = 0;
    LONGLONG llReturnStop = 0;
    if (bReturnCurrent && !ReportFrame(llCurrent, &llReturnCurrent)) return E_INVALIDARG;
    if (bReturnStop && !ReportFrame(llStop, &llReturnStop)) return E_INVALIDARG;
    if (bReturnCurrent) *pCurrent = llReturnCurrent;
    if (bReturnStop) *pStop = llReturnStop;

    if (!SeekThrottlePasses()) return E_FAIL;
    m_bRepositioning = TRUE;
  }

  // The results are not needed: with the filter stopped there is no worker and both commands
  // fail at once, and an unconnected pin has nobody to flush; the positions are installed anyway.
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
    m_nCurrentFrame = static_cast<DWORD>(static_cast<ULONGLONG>(llCurrent));  // low 32 bits
    m_nStopFrame = static_cast<DWORD>(static_cast<ULONGLONG>(llStop));
    m_bNewSegment = TRUE;
    m_bRepositioning = FALSE;
  }
  m_Reader.ClearWake();
  DeliverEndFlush();
  CallWorker(CMD_RUN);
  return S_OK;
}
