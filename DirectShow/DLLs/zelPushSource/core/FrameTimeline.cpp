// The default mode's positions: the frame and time arithmetic, the answers and the request rules.
#include "FrameTimeline.h"

#include "CheckedMath.h"

#include <limits>

namespace {

constexpr LONGLONG LONGLONG_MIN = std::numeric_limits<LONGLONG>::min();
constexpr LONGLONG LONGLONG_MAX = std::numeric_limits<LONGLONG>::max();
// The largest |frame| whose product with UNITS_PER_SECOND fits in 64 bits.
constexpr LONGLONG MAX_CONVERTIBLE_FRAME = LONGLONG_MAX / CFrameTimeline::UNITS_PER_SECOND;

// The last frame of a stream of llFrameCount frames; false when count - 1 has no 64-bit value.
bool LastFrame(LONGLONG llFrameCount, LONGLONG* pllLast) {
  // LONGLONG_MIN - 1 would be signed overflow, so that count is refused before the subtraction. A
  // count of 0 is not refused: its last frame is -1, which callers must expect.
  if (llFrameCount == LONGLONG_MIN) return false;
  *pllLast = llFrameCount - 1;
  return true;
}

// The rate a frame-rate code gives the conversion of media time to frames.
double FrameRateOf(int nFrameRateCode) { return nFrameRateCode == 3 ? 25.0 : 0.0; }

}  // namespace

bool CFrameTimeline::FrameToMediaTime(LONGLONG llFrame, LONGLONG* pllTime) {
  if (!pllTime) return false;
  // The bound guards the product, not the quotient, because the multiplication comes first; frames
  // beyond 922337203685 either way are refused. Within it, frame 3 gives 3 * 10000000 / 25 =
  // 1200000.
  if (llFrame > MAX_CONVERTIBLE_FRAME || llFrame < -MAX_CONVERTIBLE_FRAME) return false;
  *pllTime = llFrame * UNITS_PER_SECOND / FRAMES_PER_SECOND;
  return true;
}

bool CFrameTimeline::MediaTimeToFrame(LONGLONG llTime, double dFrameRate, LONGLONG* pllFrame) {
  if (!pllFrame) return false;
  // At 25 frames per second, time 1200000 gives 3.0 and frame 3, while 1199999 gives 2.9999975 and
  // frame 2. At rate 0.0 each time maps to frame 0. The range test below is written as a negation
  // so that a NaN product fails it too.
  double x = static_cast<double>(llTime) * dFrameRate;
  x /= static_cast<double>(UNITS_PER_SECOND);
  // -2^63 is exact in double; anything outside [-2^63, 2^63) has no 64-bit value.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return false;
  *pllFrame = static_cast<LONGLONG>(x);
  return true;
}

ULONGLONG CFrameTimeline::WholeMilliseconds(double dMilliseconds) {
  // Comparisons with NaN are false, so the negated form catches NaN as well as negative times;
  // `dMilliseconds < 0.0` would let NaN through to the cast.
  if (!(dMilliseconds >= 0.0)) return 0;
  if (dMilliseconds >= 18446744073709551616.0) return std::numeric_limits<ULONGLONG>::max();
  return static_cast<ULONGLONG>(dMilliseconds);
}

void CFrameTimeline::Init(LONGLONG llFrameCount, int nFrameRateCode) {
  m_llFrameCount = llFrameCount;
  m_nFrameRateCode = nFrameRateCode;
  // Must follow the assignment of the frame count, from which OnWorkerStart derives the stop
  // frame.
  OnWorkerStart();
}

DWORD CFrameTimeline::Capabilities() const {
  return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration |
         AM_SEEKING_CanPlayBackwards | AM_SEEKING_Source;
}

double CFrameTimeline::Rate() const { return FrameRateOf(m_nFrameRateCode); }

LONGLONG CFrameTimeline::Duration(bool) const { return DURATION; }

HRESULT CFrameTimeline::StopPosition(bool bFrames, LONGLONG* pStop) const {
  *pStop = Report(bFrames, m_nStopFrame);
  return S_OK;
}

LONGLONG CFrameTimeline::CurrentPosition(bool bFrames) const {
  return Report(bFrames, m_nCurrentFrame);
}

void CFrameTimeline::Available(bool bFrames, LONGLONG* pEarliest, LONGLONG* pLatest) const {
  // LastFrame leaves this value alone when it fails, so a count without a representable last frame
  // ends up as the lowest latest position and is then raised to the earliest. With 100 frames and
  // current frame 10, the answer is 10 to 99 in frames and 0 to 39600000 in media time.
  LONGLONG llLast = LONGLONG_MIN;
  LastFrame(m_llFrameCount, &llLast);
  LONGLONG llEarliest = 0;
  LONGLONG llLatest = llLast;
  if (bFrames) {
    llEarliest = static_cast<LONGLONG>(m_nCurrentFrame);
  } else if (!FrameToMediaTime(llLast, &llLatest)) {
    llLatest = llLast < 0 ? LONGLONG_MIN : LONGLONG_MAX;
  }
  *pEarliest = llEarliest;
  *pLatest = llLatest < llEarliest ? llEarliest : llLatest;
}

bool CFrameTimeline::FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const {
  return FrameToMediaTime(llFrame, pllTime);
}

// Uses the stream's declared rate, whereas FrameToTime is fixed at 25, so the two are inverses
// only for frame-rate code 3. For other codes the rate is 0.0 and each time becomes frame 0.
bool CFrameTimeline::TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const {
  return MediaTimeToFrame(llTime, Rate(), pllFrame);
}

HRESULT CFrameTimeline::Request(bool bFrames, LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                LONGLONG* pStop, DWORD dwStopFlags, bool, ESeekTurn* pTurn) {
  const DWORD dwCurrentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD dwStopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // Both start as the positions in force, so a side that asks for no positioning keeps its own and
  // still takes part in the order check below.
  LONGLONG llCurrent = static_cast<LONGLONG>(m_nCurrentFrame);
  LONGLONG llStop = static_cast<LONGLONG>(m_nStopFrame);
  if (dwCurrentBits != AM_SEEKING_NoPositioning &&
      !RequestedCurrent(bFrames, *pCurrent, dwCurrentBits, &llCurrent)) {
    return E_INVALIDARG;
  }
  if (dwStopBits != AM_SEEKING_NoPositioning &&
      !RequestedStop(bFrames, *pStop, dwStopBits, llCurrent, &llStop)) {
    return E_INVALIDARG;
  }
  // Needed when only the current position is requested, since RequestedStop has then checked
  // nothing. Equality passes: in a stream of 100 frames whose stop is 99, a current of 150 becomes
  // 99 and is accepted.
  if (llStop < llCurrent) return E_INVALIDARG;
  if (!WriteBack(bFrames, llCurrent, (dwCurrentFlags & AM_SEEKING_ReturnTime) ? pCurrent : nullptr,
                 llStop, (dwStopFlags & AM_SEEKING_ReturnTime) ? pStop : nullptr)) {
    return E_INVALIDARG;
  }

  // Asked last, so a request refused for its values never reaches the throttle. A refusal here
  // leaves the pending positions as they were.
  if (!m_pThrottle->Passes()) return E_FAIL;
  // The low 32 bits of each frame number.
  m_nNewCurrent = static_cast<DWORD>(static_cast<ULONGLONG>(llCurrent));
  m_nNewStop = static_cast<DWORD>(static_cast<ULONGLONG>(llStop));
  *pTurn = ESeekTurn::Reposition;
  return S_OK;
}

bool CFrameTimeline::RequestedCurrent(bool bFrames, LONGLONG llValue, DWORD dwBits,
                                      LONGLONG* pllCurrent) const {
  LONGLONG llCurrent = 0;
  if (!RequestedFrame(bFrames, llValue, dwBits, m_nCurrentFrame, &llCurrent)) return false;
  // The two ends are treated differently: a negative frame is refused, one past the end is pulled
  // back to the last frame.
  if (llCurrent < 0 || !WithinStream(&llCurrent)) return false;
  *pllCurrent = llCurrent;
  return true;
}

bool CFrameTimeline::RequestedStop(bool bFrames, LONGLONG llValue, DWORD dwBits, LONGLONG llCurrent,
                                   LONGLONG* pllStop) const {
  LONGLONG llStop = 0;
  if (!RequestedFrame(bFrames, llValue, dwBits, m_nStopFrame, &llStop)) return false;
  // The new current is added after conversion to frames: with a new current of 10, an incremental
  // 20 gives stop 30. Relative positioning was already resolved against the old stop by
  // RequestedFrame.
  if (dwBits == AM_SEEKING_IncrementalPositioning && !CheckedAdd(llStop, llCurrent, &llStop)) {
    return false;
  }
  // The stop is compared with the current before it is clamped. With 100 frames and current 99, a
  // stop of 150 is accepted and becomes 99, but a requested stop of 99 is refused.
  if (llStop < 0 || llStop <= llCurrent || !WithinStream(&llStop)) return false;
  *pllStop = llStop;
  return true;
}

bool CFrameTimeline::WriteBack(bool bFrames, LONGLONG llCurrent, LONGLONG* pCurrent,
                               LONGLONG llStop, LONGLONG* pStop) const {
  LONGLONG llReturnCurrent = 0;
  LONGLONG llReturnStop = 0;
  if (pCurrent && !ReportFrame(bFrames, llCurrent, &llReturnCurrent)) return false;
  if (pStop && !ReportFrame(bFrames, llStop, &llReturnStop)) return false;
  if (pCurrent) *pCurrent = llReturnCurrent;
  if (pStop) *pStop = llReturnStop;
  return true;
}

void CFrameTimeline::OnWorkerStart() {
  m_nCurrentFrame = 0;
  m_nStartFrame = 0;
  // The subtraction is unsigned so that it is defined for any count, and only the low 32 bits are
  // kept: 100 gives 99, and 0 gives 4294967295.
  m_nStopFrame = static_cast<DWORD>(static_cast<ULONGLONG>(m_llFrameCount) - 1u);
}

// Installs the pair stored by the last accepted Request. Until this runs, the old positions stay
// in force, and a further relative request is still resolved against them.
void CFrameTimeline::OnRepositioned() {
  m_nCurrentFrame = m_nNewCurrent;
  m_nStopFrame = m_nNewStop;
}

void CFrameTimeline::Segment(LONGLONG* pllStart, LONGLONG* pllStop) const {
  // The results can be ignored because a 32-bit frame number is far below the conversion limit, so
  // both outputs are written. The stop is the time at which the stop frame begins: frame 99 gives
  // 39600000.
  FrameToMediaTime(static_cast<LONGLONG>(m_nStartFrame), pllStart);
  FrameToMediaTime(static_cast<LONGLONG>(m_nStopFrame), pllStop);
}

// Counts calls and ignores the read offset, so it must be called exactly once per delivered sample
// for the position to stay right.
void CFrameTimeline::OnDelivered(LONGLONG) { ++m_nCurrentFrame; }

LONGLONG CFrameTimeline::Report(bool bFrames, DWORD dwFrame) const {
  const LONGLONG llFrame = static_cast<LONGLONG>(dwFrame);  // zero extension
  if (bFrames) return llFrame;
  LONGLONG llTime = 0;
  FrameToMediaTime(llFrame, &llTime);  // any 32-bit frame number converts
  return llTime;
}

bool CFrameTimeline::ReportFrame(bool bFrames, LONGLONG llFrame, LONGLONG* pllValue) const {
  if (bFrames) {
    *pllValue = llFrame;
    return true;
  }
  return FrameToMediaTime(llFrame, pllValue);
}

bool CFrameTimeline::RequestedFrame(bool bFrames, LONGLONG llValue, DWORD dwBits, DWORD dwFrom,
                                    LONGLONG* pllFrame) const {
  if (bFrames) {
    *pllFrame = llValue;
  } else if (!TimeToFrame(llValue, pllFrame)) {
    return false;
  }
  // The addition is done in frames, after any conversion: at code 3, a relative time of 400000
  // from frame 10 is 1 + 10 = 11. Other positioning kinds return the converted value unchanged,
  // leaving the incremental case to RequestedStop.
  return dwBits != AM_SEEKING_RelativePositioning ||
         CheckedAdd(*pllFrame, static_cast<LONGLONG>(dwFrom), pllFrame);
}

bool CFrameTimeline::WithinStream(LONGLONG* pllFrame) const {
  // A frame inside the stream short-circuits and stays untouched; otherwise LastFrame overwrites
  // it, so 150 in a stream of 100 becomes 99. False comes back only when the count has no
  // representable last frame.
  return *pllFrame < m_llFrameCount || LastFrame(m_llFrameCount, pllFrame);
}
