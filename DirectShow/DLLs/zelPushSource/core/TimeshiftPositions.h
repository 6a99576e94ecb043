// CTimeshiftPositions: the timeshift mode's positions, on the stream's own timeline
// (CStreamTimeline) kept up with the writer by a CTimelineIndexer. The current position is the
// entry point of the pass in progress (where a stop and a new pass resume): the one a seek gave
// until the pass has delivered a sample, then the entry point the delivered bytes have reached.
// The stop position is the one a caller set, else the duration, which grows with the index; it is
// announced with each new segment, and playback goes on past it to the end of the stream. A seek
// moves the reader to an entry point, the sequence header it needs first (if any) delivered
// before it. Requests closer than the throttle's window wait, replacing one that waited, for the
// timer to apply the last; while no worker exists a request is where the next pass starts. The
// mode plays forwards only, at the stream's own rate.
#pragma once

#include "ZelPlatform.h"
#include "SeekThrottle.h"
#include "SeekTimer.h"
#include "StreamPositions.h"
#include "StreamTimeline.h"
#include "TimelineIndexer.h"

class CTimeshiftPositions : public IStreamPositions {
 public:
  // The timeline, its indexer (for its catch-up) and the timer that applies a request that
  // waited outlive the positions.
  CTimeshiftPositions(CSeekThrottle* pThrottle, CStreamTimeline* pTimeline,
                      CTimelineIndexer* pIndexer, CSeekTimer* pTimer);

  // Positions start again at the start of the timeline.
  void Reset();

  // IStreamPositions
  DWORD Capabilities() const override;
  double Rate() const override { return 1.0; }
  void Refresh() override;  // the index caught up while the indexer's thread does not run
  LONGLONG Duration(bool bFrames) const override;
  HRESULT StopPosition(bool bFrames, LONGLONG* pStop) const override;  // E_FAIL: no frame value
  LONGLONG CurrentPosition(bool bFrames) const override;
  void Available(bool bFrames, LONGLONG* pEarliest, LONGLONG* pLatest) const override;
  bool FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const override;
  bool TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const override;
  // The current position: absolute, or relative to the current position (incremental is taken
  // as absolute, as in the default mode); not negative; beyond the end in either format it is the
  // live edge. The stop: absolute, relative to the stop position, or incremental from the new
  // current position; not before the current position; a frame beyond any time is kept as the
  // largest time. The positions are reported at once, also for a request that waits.
  HRESULT Request(bool bFrames, LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                  DWORD dwStopFlags, bool bWorker, ESeekTurn* pTurn) override;
  bool TakeDueSeek() override;
  void CancelWait() override { m_bPending = false; }
  // A worker that starts resumes at the entry point of the current position, unless a seek made
  // while stopped says where.
  void OnWorkerStart() override;
  void OnRepositioned() override { m_bRestart = true; }
  bool StartPass(PASS_START* pStart) override;
  void Segment(LONGLONG* pllStart, LONGLONG* pllStop) const override;
  void OnDelivered(LONGLONG llReadOffset) override { m_llDelivered = llReadOffset; }

 private:
  TIMELINE_ENTRY CurrentEntry() const;
  bool Report(bool bFrames, LONGLONG llTime, LONGLONG* pllValue) const;
  LONGLONG StopTime() const;
  LONGLONG RequestedTime(bool bFrames, LONGLONG llValue) const;
  // The steps of Request (dwBits a request's positioning bits): the entry point a current
  // request names, from the current one in *pEntry; the stop value and time a stop request
  // names, from the stop value in *pllStopValue; false when a request names none. TakeSeek
  // installs a current request and says what the worker is to do.
  bool RequestedEntry(bool bFrames, LONGLONG llValue, DWORD dwBits, TIMELINE_ENTRY* pEntry) const;
  bool RequestedStop(bool bFrames, LONGLONG llValue, DWORD dwBits, LONGLONG llCurrentValue,
                     LONGLONG* pllStopValue, LONGLONG* pllStopTime) const;
  ESeekTurn TakeSeek(const TIMELINE_ENTRY& entry, bool bWorker);
  // True when the throttle lets a request go now; else it waits for the timer.
  bool SeekIsDue();

  CSeekThrottle* m_pThrottle;
  CStreamTimeline* m_pTimeline;
  CTimelineIndexer* m_pIndexer;
  CSeekTimer* m_pTimer;
  TIMELINE_ENTRY m_Entry;       // where the current pass started, or the next one starts
  LONGLONG m_llDelivered = -1;  // the file offset after the pass's delivered samples; -1: none
  LONGLONG m_llStop = 0;        // the stop time a caller set (m_bStopSet), else the duration
  bool m_bStopSet = false;
  bool m_bPending = false;    // a request waits for the throttle's window; the timer applies it
  bool m_bSeekGiven = false;  // m_Entry was set by a seek the next pass has not started at yet
  bool m_bRestart = false;    // the next pass puts the reader at m_Entry
};
