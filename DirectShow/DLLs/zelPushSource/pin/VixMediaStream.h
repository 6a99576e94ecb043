// CVixMediaStream: the filter's one output pin. A push-source pin whose worker reads the file
// through the growing-file reader and delivers it (ISampleDelivery: CBlockDelivery, the file's
// blocks unchanged; with ZEL_FOLLOW_PAYLOAD_OUTPUT and a payload connection, CPayloadDelivery,
// VixMediaStreamPayload.cpp). The filter's follow flags, applied when the worker starts, set the
// reader's follow options and the waiting / resumed events. CCompletionReport sends EC_COMPLETE
// as renderers do (the filter says it is one). A delivery cut short by a stop, a reposition or
// a stopped or flushing downstream is made again by the next pass; one a running downstream
// refused is lost.
//
// IMediaSeeking (CPositionsSeeking; VixMediaStreamSeeking.cpp) answers from the positions of the
// selected mode: CFrameTimeline, or with ZEL_FOLLOW_TIMESHIFT CTimeshiftPositions on the stream's
// own timeline, which a CTimelineIndexer keeps up with the writer while the filter is paused or
// running. Requests closer than the throttle's window are coalesced: the last waits and the seek
// timer applies it when the window ends.
//
// Locks, in the order they are taken (a thread holding one takes only those after it):
//   1. the filter's state lock: state changes, and every reposition (a caller's SetPositions and
//      the throttle timer's turn of a waiting request take the same path under it);
//   2. the worker thread object's access lock, taken by ThreadExists and held by CallWorker until
//      the worker replies;
//   3. m_csPosition: the frame positions, the time format, the segment and seek flags, the
//      stopwatch, the timeshift positions, the copy-out of m_mtStream, and the payload type, built
//      under it from a handle of its own (a short read of the file's first bytes, never a wait
//      for the writer);
//   4. the timeline's own lock, and the indexer's (its timer's and its reads').
// The completion report's lock (the running and ended flags) is held while EC_COMPLETE is handed
// to the graph's event sink, so that each Run sends it once; it is taken under the state lock or
// alone, and nothing but the event sink is called under it. The worker takes m_csPosition, the
// report's and the timeline's and indexer's locks, never the state lock; so nothing that holds
// m_csPosition calls into the worker thread object (ThreadExists, CallWorker): a caller asks
// ThreadExists under the state lock alone, which also keeps the worker's existence fixed until it
// lets go. m_csPosition is never held while anything is delivered downstream or while the reader
// waits for the writer. The reader's own state (file, offset, end-of-writing flag) is touched
// only by the worker thread, and by the pin's creator and destructor while no worker runs. The
// seek timer's thread takes the state lock only by trying (OnSeekTimer), as Inactive holds it
// while it ends that thread.
#pragma once

#include <atomic>

#include "streams.h"
#include "ZelPushSource.h"
#include "core/GrowingFile.h"
#include "core/SourceFile.h"
#include "core/StreamIndex.h"
#include "core/StreamInfo.h"
#include "core/StreamTimeline.h"
#include "core/BlockDelivery.h"
#include "core/CompletionReport.h"
#include "core/FrameTimeline.h"
#include "core/SeekTimer.h"
#include "core/TimelineIndexer.h"
#include "core/TimeshiftPositions.h"
#include "pin/PayloadDelivery.h"

class CVixMediaStream : public CSourceStream,
                        public CPositionsSeeking<IStreamPositions>,
                        private IReadWaitObserver,
                        private ITimelineObserver,
                        private ISeekTimerClient,
                        private ICompletionSink {
 public:
  CVixMediaStream(HRESULT* phr, CSource* pFilter, LPCWSTR pName);
  ~CVixMediaStream() override;

  DECLARE_IUNKNOWN

  // INonDelegatingUnknown
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CSourceStream: the worker
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;
  bool LeaveLoop() override;    // a reposition is in progress
  bool ReadyToFill() override;  // false while buffers grow for a larger payload unit
  void OnSampleDelivered() override;
  void OnDeliveryFailed(HRESULT hrDeliver) override;
  FillOutcome OnFillFailed(HRESULT hr) override;
  void OnEndOfStream() override;

  // CBaseOutputPin / CBasePin: media types, allocator, activation
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override {
    return DecideAllocatorWithPool(pPin, ppAlloc);
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

  // Called once by the filter right after construction, before the pin is used: the source Load
  // decided (its file goes to the reader; the indexer reopens it), the stream's frame range and
  // media type, and the end-of-writing event the reader waits on besides the slot's newest.
  void InitStream(const SOURCE_STREAM_INFO& info, CSourceFile&& source, const CMediaType& mt,
                  CWriteDoneHold writeDone);
  // The source as Load decided it (its path for GetCurFile).
  const CSourceFile& Source() const { return m_Source; }

  // Called by the filter after InitStream: the index the probe built at Load (empty when a
  // sidecar described the stream: the timeshift mode's indexer then starts at the file's start).
  void AdoptStreamIndex(CStreamIndex&& index);
  // The index as Load gave it (or as the timeshift mode has grown it), read while nothing indexes.
  const CStreamIndex& StreamIndex() const { return m_Timeline.Index(); }
  CStreamTimeline& Timeline() { return m_Timeline; }

  // The follow flags (ZEL_FOLLOW_*, validated by the filter) the next worker applies when it
  // starts; IMediaSeeking follows ZEL_FOLLOW_TIMESHIFT at once (its positions start again at 0
  // when the flag changes). Set by the filter while stopped.
  void SetFollowMode(DWORD dwFlags);

  // When EC_COMPLETE goes out; the filter tells it its state changes.
  CCompletionReport& Completion() { return m_Completion; }

  // Frame number to media time, always at 25 frames per second; media time to frame number at
  // the stream's rate (see CFrameTimeline).
  static bool FrameToMediaTime(LONGLONG llFrame, LONGLONG* pllTime) {
    return CFrameTimeline::FrameToMediaTime(llFrame, pllTime);
  }
  bool MediaTimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const {
    return m_FramePositions.TimeToFrame(llTime, pllFrame);
  }

  // Test seams.
  CGrowingFileReader& Reader() { return m_Reader; }
  CPerfStopwatch& SeekTimer() { return m_Throttle.Stopwatch(); }
  CTimelineIndexer& Indexer() { return m_Indexer; }
  // A pause of dwMilliseconds (0: none) at the two windows of the position lock that a race
  // with a reposition would meet: the worker's, right before it takes m_csPosition in FillBuffer,
  // and a caller's, inside SetPositions while it holds m_csPosition.
  void SetLockPauseForTesting(DWORD dwMilliseconds) { m_dwLockPause = dwMilliseconds; }

 private:
  // CPositionsSeeking: the positions of the mode IMediaSeeking follows now, and SetPositions.
  IStreamPositions& Positions() override;
  HRESULT ChangePositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                          DWORD dwStopFlags) override;
  // IReadWaitObserver, on the worker thread: raises EC_ZEL_WAITING once per wait.
  void OnReadWait(LONGLONG llOffset) override;
  // Worker: whether a delivery that failed with hrDeliver was cut short by a stop, a reposition
  // or a flush (its block is then read again) rather than refused by a running downstream.
  bool DeliveryWasCutShort(HRESULT hrDeliver);
  // The reposition sequence of both modes: the wait for the writer and the downstream are
  // released, the worker leaves its pass, the positions install the request, and a new pass
  // starts with a new segment. m_bRepositioning is set meanwhile. Caller holds the state lock and
  // no other pin lock.
  void Reposition();
  bool Timeshift() const { return (m_dwFollowRequest & ZEL_FOLLOW_TIMESHIFT) != 0; }
  // Worker: a pass starts (the delivery moves the reader when the positions say so).
  void StartPass();
  // ITimelineObserver, on the indexer's thread (or the worker's at the end): the length event.
  void OnTimelineLength(bool bFinal) override;
  // ISeekTimerClient, on the seek timer's thread: the turn of a request that waited for the
  // throttle's window, on the path of SetPositions.
  void OnSeekTimer() override;
  // ICompletionSink: EC_COMPLETE to the graph.
  void OnComplete() override;

  // --- the payload output (VixMediaStreamPayload.cpp) ---
  bool PayloadRequested() const { return (m_dwFollowRequest & ZEL_FOLLOW_PAYLOAD_OUTPUT) != 0; }
  // The payload type built from the file's first header, cached once built; VFW_S_NO_MORE_ITEMS
  // while the file holds no whole header. Caller holds m_csPosition.
  HRESULT PayloadType(const CMediaType** ppmt);
  // GetMediaType and CheckMediaType with the flag set: the payload type first (once there is
  // one), then the stream type. Caller holds m_csPosition for the first.
  HRESULT GetPayloadMediaType(int iPosition, CMediaType* pmt);
  HRESULT CheckPayloadMediaType(const CMediaType* pmt);
  HRESULT DecidePayloadBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest);
  // Worker: the delivery this worker uses, from the flags and the connection's type.
  ISampleDelivery* ChooseDelivery();

  std::atomic<BOOL> m_bNewSegment;     // announce a segment, mark the next sample
  std::atomic<BOOL> m_bRepositioning;  // a reposition is in progress: the loop leaves
  CSourceFile m_Source;                // from Load; before the reader and the indexer, which use it
  CStreamTimeline m_Timeline;          // the index from Load; grows in the timeshift mode
  CGrowingFileReader m_Reader;         // m_hFile, m_llReadOffset, m_bWriteDone
  CMediaType m_mtStream;
  std::atomic<DWORD> m_dwFollowRequest;  // flags for the next worker
  std::atomic<bool> m_bLeaving;          // Inactive has begun; cleared when a worker starts
  CCompletionReport m_Completion;
  // Worker thread only:
  DWORD m_dwFollowMode;  // the flags this worker applied
  bool m_bWaitReported;  // EC_ZEL_WAITING raised, EC_ZEL_DATA_RESUMED not yet

  CTimelineIndexer m_Indexer;  // after m_Timeline, which it reads
  CSeekTimer m_ThrottleTimer;  // runs while the timeshift mode is active
  // The positions, under m_csPosition (after the timeline and the indexer they use).
  CSeekThrottle m_Throttle;
  CFrameTimeline m_FramePositions;
  CTimeshiftPositions m_TimeshiftPositions;
  // Worker thread only: how a sample is filled and stamped (chosen when the worker starts).
  CBlockDelivery m_BlockDelivery;
  CPayloadDelivery m_PayloadDelivery;
  ISampleDelivery* m_pDelivery;
  bool m_bPayloadGrowFailed;  // the allocator refused a payload unit's size: reported once
  // The payload output's type, under m_csPosition (from a handle m_Source reopens).
  CMediaType m_mtPayload;
  bool m_bPayloadTypeBuilt;
  std::atomic<DWORD> m_dwLockPause{0};
};
