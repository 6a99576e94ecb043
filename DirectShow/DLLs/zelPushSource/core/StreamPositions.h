// IStreamPositions: what IMediaSeeking answers and how SetPositions moves playback, in one mode
// of playback, without COM, graph or threads of its own. The pin keeps one implementation per
// mode (CFrameTimeline, the default; CTimeshiftPositions over CStreamTimeline), checks the
// caller's pointers, holds its position lock around every call but Refresh, and repositions the
// worker when a request says so. Positions are in the selected format: frames when bFrames, else
// 100-ns media time.
#pragma once

#include "ZelPlatform.h"

// What a request that was taken asks of the worker.
enum class ESeekTurn {
  None,        // nothing now: the positions hold from the next pass (or no current position)
  Reposition,  // the worker leaves its pass and starts a new one now
  Wait,        // the throttle's timer applies it (TakeDueSeek) when its window ends
};

// Where the worker's pass starts in the file, when a mode moves the reader.
struct PASS_START {
  LONGLONG llOffset;        // the first byte to deliver
  LONGLONG llPrefixOffset;  // a header to deliver before it, or -1
  LONGLONG llTime;          // the time of its first picture or audio frame, in 100-ns units
  LONGLONG llFrame;         // pictures (video) or whole audio frames before it
};

class IStreamPositions {
 public:
  virtual DWORD Capabilities() const = 0;
  // GetRate's answer.
  virtual double Rate() const = 0;
  // Brings what the positions are read from up to date; called holding no lock.
  virtual void Refresh() {}

  virtual LONGLONG Duration(bool bFrames) const = 0;
  virtual HRESULT StopPosition(bool bFrames, LONGLONG* pStop) const = 0;
  virtual LONGLONG CurrentPosition(bool bFrames) const = 0;
  virtual void Available(bool bFrames, LONGLONG* pEarliest, LONGLONG* pLatest) const = 0;
  // Between TIME_FORMAT_FRAME and TIME_FORMAT_MEDIA_TIME; false when the value has no 64-bit
  // result. The caller copies equal formats and leaves other pairs.
  virtual bool FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const = 0;
  virtual bool TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const = 0;

  // A SetPositions request (AM_SEEKING_* flags; a pointer whose flags position is not NULL):
  // validated, the ReturnTime values written back, and the new positions taken, with what the
  // worker is to do. bWorker: a worker exists. Fails with E_INVALIDARG, or E_FAIL when the
  // throttle refuses it; then nothing is taken.
  virtual HRESULT Request(bool bFrames, LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                          DWORD dwStopFlags, bool bWorker, ESeekTurn* pTurn) = 0;
  // The timer's turn: true when a request waits and the throttle lets it go now (else the timer
  // is set again, or nothing waits).
  virtual bool TakeDueSeek() { return false; }
  // A stop: a request that waits is where the next pass starts.
  virtual void CancelWait() {}

  // The worker's side: a worker starts; a reposition has stopped the pass (the new positions
  // are installed); a pass starts (true with where, when the reader moves); the segment it
  // announces; a sample was delivered, the reader now at llReadOffset.
  virtual void OnWorkerStart() = 0;
  virtual void OnRepositioned() = 0;
  virtual bool StartPass(PASS_START*) { return false; }
  virtual void Segment(LONGLONG* pllStart, LONGLONG* pllStop) const = 0;
  virtual void OnDelivered(LONGLONG llReadOffset) = 0;

 protected:
  ~IStreamPositions() = default;
};
