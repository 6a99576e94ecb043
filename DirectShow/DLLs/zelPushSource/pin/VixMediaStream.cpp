// The output pin: construction, interface query, media-type bindings and the streaming worker.
// IMediaSeeking lives in VixMediaStreamSeeking.cpp.
#include "pin/VixMediaStream.h"

#include "ZelPushSource.h"
#include "core/StreamStatus.h"
#include "pin/MediaTypePolicy.h"

CVixMediaStream::CVixMediaStream(HRESULT* phr, CSource* pFilter, LPCWSTR pName)
    : CSourceStream(nullptr, phr, pFilter, pName),
      m_bNewSegment(FALSE),
      m_bRepositioning(FALSE),
      m_dwFollowRequest(0),
      m_bLeaving(false),
      m_Completion(this),
      m_dwFollowMode(0),
      m_bWaitReported(false),
      m_Throttle(CFrameTimeline::FRAME_DURATION),
      m_FramePositions(&m_Throttle),
      m_TimeshiftPositions(&m_Throttle, &m_Timeline, &m_Indexer, &m_ThrottleTimer),
      m_BlockDelivery(&m_Reader),
      m_PayloadDelivery(&m_Reader),
      m_pDelivery(&m_BlockDelivery),
      m_bPayloadGrowFailed(false),
      m_bPayloadTypeBuilt(false) {
  // Without its wake event a stop or reposition would wait out the reader's wait for the writer.
  if (phr && SUCCEEDED(*phr) && !m_Reader.CanBeWoken()) *phr = E_OUTOFMEMORY;
}

CVixMediaStream::~CVixMediaStream() {
  // A pin destroyed while its worker still runs (the filter released without a Stop) ends the
  // worker first, waking a wait for the writer, so nothing reads the reader after it closes.
  // The seek timer's thread goes first: it may be repositioning the worker.
  m_ThrottleTimer.Stop();
  m_Indexer.Stop();
  if (ThreadExists()) {
    m_Reader.Wake();
    EndWorker();
  }
  // Releases the file and the hold on the end-of-writing event also before the end of the
  // stream.
  m_Reader.Close();
}

void CVixMediaStream::InitStream(const SOURCE_STREAM_INFO& info, CSourceFile&& source,
                                 const CMediaType& mt, CWriteDoneHold writeDone) {
  CAutoLock lock(&m_csPosition);
  // A frame-rate code other than 3 defines no rate: such streams use the 25 fps duration too.
  m_FramePositions.Init(info.llFrameCount, info.nFrameRateCode);
  m_Source = std::move(source);
  m_Reader.Attach(m_Source.TakeFile(), 0, m_Source.Path(), std::move(writeDone));
  m_mtStream = mt;
  // The kind Load decided; the timeshift mode's indexer reads the file through a handle of its
  // own, which it opens on the same source when the mode first needs it.
  m_Timeline.Adopt(CStreamIndex(), m_Source.Kind());
  m_Indexer.Attach(&m_Timeline, &m_Source);
}

void CVixMediaStream::AdoptStreamIndex(CStreamIndex&& index) {
  m_Timeline.Adopt(std::move(index), m_Timeline.Kind());
}

void CVixMediaStream::SetFollowMode(DWORD dwFlags) {
  CAutoLock lock(&m_csPosition);
  // Another timeline: its positions start again.
  if ((dwFlags ^ m_dwFollowRequest) & ZEL_FOLLOW_TIMESHIFT) m_TimeshiftPositions.Reset();
  m_dwFollowRequest = dwFlags;
}

STDMETHODIMP CVixMediaStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) {
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// --- media types ------------------------------------------------------------------------------

HRESULT CVixMediaStream::CheckMediaType(const CMediaType* pmt) {
  if (PayloadRequested()) return CheckPayloadMediaType(pmt);
  return CheckStreamMediaType(pmt);
}

HRESULT CVixMediaStream::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(&m_csPosition);
  if (PayloadRequested()) return GetPayloadMediaType(iPosition, pmt);
  return GetStreamMediaType(iPosition, m_mtStream, pmt);
}

HRESULT CVixMediaStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  // m_mtStream changes only before the pin is connected, so no lock is needed here.
  if (PayloadRequested() && CPayloadDelivery::IsPayloadType(m_mt)) {
    return DecidePayloadBufferSize(pAlloc, pRequest);
  }
  return DecideStreamBufferSize(m_mtStream, pAlloc, pRequest);
}

STDMETHODIMP CVixMediaStream::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT CVixMediaStream::Active() {
  const HRESULT hr = CSourceStream::Active();
  // The timeshift mode's indexer and seek timer run while the worker does.
  if (hr == S_OK && Timeshift() && ThreadExists()) {
    m_Indexer.Start(this);
    m_ThrottleTimer.Start(this);
  }
  return hr;
}

HRESULT CVixMediaStream::Inactive() {
  // The seek timer's thread first: a coalesced seek it is applying completes with the worker
  // still there, and none starts after this. A request still waiting is where the next Run
  // starts.
  m_ThrottleTimer.Stop();
  m_Indexer.Stop();
  {
    CAutoLock lock(&m_csPosition);
    Positions().CancelWait();
  }
  // Wake a wait for the writer so the stop command is seen within milliseconds. From here on a
  // failed delivery was cut short by the stop (the allocator is decommitted next).
  m_bLeaving = true;
  m_Reader.Wake();
  return CSourceStream::Inactive();
}

bool CVixMediaStream::DeliveryWasCutShort(HRESULT hrDeliver) {
  // Our own stop or reposition (a reposition flushes the downstream pin after it set the flag).
  if (m_bRepositioning || m_bLeaving || CheckRequest(nullptr)) return true;
  // The downstream pin stopped, or its allocator decommitted by its stop.
  if (hrDeliver == VFW_E_WRONG_STATE || hrDeliver == VFW_E_NOT_COMMITTED) return true;
  return PeerFilterIsStopped();
}

// --- the worker -------------------------------------------------------------------------------

HRESULT CVixMediaStream::OnThreadCreate() {
  CAutoLock lock(&m_csPosition);
  Positions().OnWorkerStart();
  m_bNewSegment = TRUE;
  m_bRepositioning = FALSE;
  m_bLeaving = false;
  m_Reader.ClearWake();
  // The follow flags hold for this worker's life, repositions included.
  m_dwFollowMode = m_dwFollowRequest;
  m_bWaitReported = false;
  m_Reader.SetFollow((m_dwFollowMode & ZEL_FOLLOW_WAKE_ON_GROWTH) != 0,
                     (m_dwFollowMode & ZEL_FOLLOW_PARTIAL_BLOCKS) != 0);
  m_Reader.SetEndOnWriterClose((m_dwFollowMode & ZEL_FOLLOW_END_ON_WRITER_CLOSE) != 0);
  m_Reader.SetWaitObserver((m_dwFollowMode & ZEL_FOLLOW_EVENTS) ? this : nullptr);
  m_Reader.SetKeepOpenAtEnd((m_dwFollowMode & ZEL_FOLLOW_TIMESHIFT) != 0);
  m_BlockDelivery.SetStream(m_Timeline.Kind(), (m_dwFollowMode & (ZEL_FOLLOW_PARTIAL_BLOCKS |
                                                                  ZEL_FOLLOW_TIMESHIFT)) != 0);
  m_pDelivery = ChooseDelivery();
  return S_OK;
}

HRESULT CVixMediaStream::OnThreadDestroy() {
  // A stopped pin keeps no watch thread.
  m_Reader.EndGrowthWatch();
  return S_OK;
}

void CVixMediaStream::OnReadWait(LONGLONG llOffset) {
  // Called inside FillBuffer's read, before the wait, with no pin lock held.
  if (m_bWaitReported) return;
  m_bWaitReported = true;
  m_pFilter->NotifyEvent(EC_ZEL_WAITING, static_cast<LONG_PTR>(llOffset), 0);
}

HRESULT CVixMediaStream::OnThreadStartPlay() {
  StartPass();
  if (!m_bNewSegment) return S_OK;
  LONGLONG llStart = 0;
  LONGLONG llStop = 0;
  {
    CAutoLock lock(&m_csPosition);
    Positions().Segment(&llStart, &llStop);
  }
  m_PayloadDelivery.SetSegmentStart(llStart);
  DeliverNewSegment(llStart, llStop, 1.0);
  return S_OK;  // m_bNewSegment stays set: FillBuffer marks the first filled sample
}

void CVixMediaStream::StartPass() {
  PASS_START start;
  bool bMoves = false;
  {
    CAutoLock lock(&m_csPosition);
    bMoves = Positions().StartPass(&start);
  }
  m_pDelivery->StartPass(bMoves ? &start : nullptr);
}

void CVixMediaStream::OnTimelineLength(bool) { m_pFilter->NotifyEvent(EC_LENGTH_CHANGED, 0, 0); }

HRESULT CVixMediaStream::FillBuffer(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  LONGLONG llFrom = 0;
  const HRESULT hr = m_pDelivery->Fill(pSample, &llFrom);  // no pin lock: it may wait
  if (hr != S_OK) return hr;  // failures, READ_END_OF_STREAM, READ_TIMED_OUT
  if (m_bWaitReported) {
    m_bWaitReported = false;
    m_pFilter->NotifyEvent(EC_ZEL_DATA_RESUMED, static_cast<LONG_PTR>(llFrom), 0);
  }
  if (m_dwLockPause) Sleep(m_dwLockPause);
  CAutoLock lock(&m_csPosition);
  m_pDelivery->Stamp(pSample, m_bNewSegment != FALSE);
  m_bNewSegment = FALSE;
  return S_OK;
}

bool CVixMediaStream::LeaveLoop() { return m_bRepositioning; }

void CVixMediaStream::OnSampleDelivered() {
  m_pDelivery->Delivered();
  CAutoLock lock(&m_csPosition);
  Positions().OnDelivered(m_pDelivery->DeliveredOffset());
}

void CVixMediaStream::OnDeliveryFailed(HRESULT hrDeliver) {
  // Leave without end of stream. A sample cut short by a stop or a reposition comes again in the
  // next pass; one a running downstream refused is gone.
  if (DeliveryWasCutShort(hrDeliver)) {
    m_pDelivery->CutShort();
  } else {
    m_pDelivery->Delivered();
  }
}

// The end, or a stream that had ended started again by a stop and a Run or by a reposition (its
// file stays closed): end of stream again, so renderers finish again. READ_TIMED_OUT, E_FAIL,
// E_POINTER: look for commands, go on at once. E_SOURCE_FAILED without an end means there is no
// file at all: nothing will ever come, so the passes are paced as when no sample is to be had
// instead of spinning a core until the next command.
CSourceStream::FillOutcome CVixMediaStream::OnFillFailed(HRESULT hr) {
  if (hr == READ_END_OF_STREAM || (hr == E_SOURCE_FAILED && m_Reader.Ended())) {
    return FillOutcome::EndOfStream;
  }
  if (hr == E_SOURCE_FAILED) Sleep(1);
  return FillOutcome::Retry;
}

// Delivers end of stream and records the end; EC_COMPLETE goes out now if the filter runs, else
// at its next Run. In the timeshift mode the writer has finished: the duration a host asks for at
// EC_COMPLETE is the final one, not what the indexer's paced thread had read by then, and the
// graph hears of the final length before the end.
void CVixMediaStream::OnEndOfStream() {
  if (m_dwFollowMode & ZEL_FOLLOW_TIMESHIFT) {
    m_Indexer.CatchUpNow();
    m_Indexer.FinishNow();
  }
  DeliverEndOfStream();
  m_Completion.OnEnded();
}

void CVixMediaStream::OnComplete() {
  m_pFilter->NotifyEvent(EC_COMPLETE, static_cast<LONG_PTR>(READ_END_OF_STREAM), 0);
}
