// CFrameTimeline: the default mode's positions. They are frame numbers at 25 frames per second,
// whatever rate the stream declares, kept as 32-bit numbers and reported in frames or in 100-ns
// media time; a media time is read back as frames at the rate of the stream's frame-rate code
// (25 for code 3, none for any other). The duration is that of 2^32 - 1 frames; the current
// position counts the samples delivered since the segment's start. All arithmetic on requested
// positions is signed 64-bit and checked: a result that cannot be represented is refused, never
// wrapped. A request the throttle refuses fails with E_FAIL.
#pragma once

#include "ZelPlatform.h"
#include "SeekThrottle.h"
#include "StreamPositions.h"

class CFrameTimeline : public IStreamPositions {
 public:
  static constexpr LONGLONG UNITS_PER_SECOND = 10000000;
  static constexpr LONGLONG FRAMES_PER_SECOND = 25;
  // One frame, in 100-ns units: also the seek throttle's window.
  static constexpr LONGLONG FRAME_DURATION = UNITS_PER_SECOND / FRAMES_PER_SECOND;
  // 4294967295 frames at 25 frames per second: the duration reported in either time format.
  static constexpr LONGLONG DURATION = 1717986918000000;

  explicit CFrameTimeline(CSeekThrottle* pThrottle) : m_pThrottle(pThrottle) {}

  // A stream of llFrameCount frames whose sequence header gives nFrameRateCode; the positions
  // start again.
  void Init(LONGLONG llFrameCount, int nFrameRateCode);

  // Frame number to media time; false when the result has no 64-bit value.
  static bool FrameToMediaTime(LONGLONG llFrame, LONGLONG* pllTime);
  // Media time to frame number at dFrameRate frames per second, truncated toward zero; false
  // when the frame number has no 64-bit value.
  static bool MediaTimeToFrame(LONGLONG llTime, double dFrameRate, LONGLONG* pllFrame);
  // Elapsed milliseconds truncated to an unsigned integer; a negative or NaN time counts as 0
  // and one beyond the range as the largest value (converting such a double is undefined).
  static ULONGLONG WholeMilliseconds(double dMilliseconds);

  // IStreamPositions
  DWORD Capabilities() const override;
  double Rate() const override;  // the stream's frame rate (not a playback speed)
  LONGLONG Duration(bool bFrames) const override;
  HRESULT StopPosition(bool bFrames, LONGLONG* pStop) const override;
  LONGLONG CurrentPosition(bool bFrames) const override;
  // Earliest: the current frame in frames, the start of the stream in media time. Latest: the
  // last frame; a frame count whose last frame or its media time cannot be represented
  // saturates. Never reversed: when the last frame lies before the earliest position, latest is
  // the earliest.
  void Available(bool bFrames, LONGLONG* pEarliest, LONGLONG* pLatest) const override;
  bool FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const override;
  bool TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const override;
  // The current position: absolute, relative to the current frame, or (incremental) absolute;
  // not negative; beyond the last frame it is the last frame. The stop: absolute, relative to
  // the stop frame, or incremental from the new current; not negative, after the current, and
  // beyond the last frame the last frame. The values written back are converted first, so that
  // nothing is written when one cannot be represented; they are written also for a request the
  // throttle then refuses. A request taken always repositions (with no worker, the sequence
  // installs the positions at once).
  HRESULT Request(bool bFrames, LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                  DWORD dwStopFlags, bool bWorker, ESeekTurn* pTurn) override;
  void OnWorkerStart() override;
  void OnRepositioned() override;
  void Segment(LONGLONG* pllStart, LONGLONG* pllStop) const override;
  void OnDelivered(LONGLONG llReadOffset) override;

 private:
  LONGLONG Report(bool bFrames, DWORD dwFrame) const;
  bool ReportFrame(bool bFrames, LONGLONG llFrame, LONGLONG* pllValue) const;
  // The frame a request's value names (dwBits its positioning bits): converted, and for
  // relative positioning added to dwFrom; false when it names none. WithinStream: a frame beyond
  // the last is the last.
  bool RequestedFrame(bool bFrames, LONGLONG llValue, DWORD dwBits, DWORD dwFrom,
                      LONGLONG* pllFrame) const;
  bool WithinStream(LONGLONG* pllFrame) const;
  // The steps of Request: the frame a current or a stop request names, false when it names
  // none; the values written back to the pointers given (either may be NULL), neither written
  // when one cannot be represented.
  bool RequestedCurrent(bool bFrames, LONGLONG llValue, DWORD dwBits, LONGLONG* pllCurrent) const;
  bool RequestedStop(bool bFrames, LONGLONG llValue, DWORD dwBits, LONGLONG llCurrent,
                     LONGLONG* pllStop) const;
  bool WriteBack(bool bFrames, LONGLONG llCurrent, LONGLONG* pCurrent, LONGLONG llStop,
                 LONGLONG* pStop) const;

  CSeekThrottle* m_pThrottle;
  LONGLONG m_llFrameCount = 0;
  int m_nFrameRateCode = 0;
  DWORD m_nCurrentFrame = 0;  // the frame the next delivered sample stands for
  DWORD m_nStartFrame = 0;    // the start of the announced segment
  DWORD m_nStopFrame = 0;     // the segment's last frame, inclusive
  DWORD m_nNewCurrent = 0;    // a request's, installed by the reposition
  DWORD m_nNewStop = 0;
};
