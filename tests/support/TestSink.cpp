// The recording sink filter, its input pin, and the scripted allocator it can offer.
#include "TestSink.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <string.h>

// Acts as a scripted end point for streaming tests: the input pin accepts, delays, refuses or
// records what upstream sends, and the test reads the records back. The pin works on settings and
// records kept in the filter under m_mutex, and m_cv wakes blocked streaming calls and waiting
// tests. For buffers it can offer the base class's allocator or a wrapper that limits grants and
// fails on demand. As a renderer, the filter holds an end of stream and sends EC_COMPLETE from its
// own thread once it is due. Seeking calls can be passed to the connected upstream pin.
const CLSID CLSID_ZelTestSink = {
    0x6a1b2c3d, 0x0e1f, 0x4a5b, {0x8c, 0x7d, 0x9e, 0x0f, 0x1a, 0x2b, 0x3c, 0x4d}};

// --- CTestSinkAllocator ----------------------------------------------------------------------

CTestSinkAllocator::CTestSinkAllocator(IMemAllocator* pInner)
    : CUnknown(NAME("Test sink allocator"), NULL), m_pInner(pInner) {
  // The wrapper keeps its own reference until its destructor, so its creator can release the inner
  // allocator right after construction.
  m_pInner->AddRef();
}

CTestSinkAllocator::~CTestSinkAllocator() { m_pInner->Release(); }

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMemAllocator))
    return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                            ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  const HRESULT hr = m_hrSetProperties.load();
  // A scripted result other than S_OK is returned before the inner allocator is touched, so its
  // properties stay as they were.
  if (hr != S_OK) return hr;
  // The limits are applied to a copy, which leaves the caller's request unchanged; the caller
  // learns of the smaller grant through pActual.
  ALLOCATOR_PROPERTIES request = *pRequest;
  const long cLimit = m_cGrantLimit.load();
  const long cbLimit = m_cbGrantLimit.load();
  // A limit of 0 means no limit, and a limit only lowers a request: with a limit of 4, a request
  // for 10 buffers becomes 4 and a request for 2 stays 2.
  if (cLimit > 0 && request.cBuffers > cLimit) request.cBuffers = cLimit;
  if (cbLimit > 0 && request.cbBuffer > cbLimit) request.cbBuffer = cbLimit;
  return m_pInner->SetProperties(&request, pActual);
}

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  return m_pInner->GetProperties(pProps);
}

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::Commit() { return m_pInner->Commit(); }

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::Decommit() { return m_pInner->Decommit(); }

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::GetBuffer(IMediaSample** ppBuffer,
                                                        REFERENCE_TIME* pStartTime,
                                                        REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppBuffer, E_POINTER);
  const HRESULT hr = m_hrGetBuffer.load();
  // A scripted failure is counted and never reaches the inner allocator; the output is cleared so
  // that the caller cannot take an old pointer for a buffer.
  if (hr != S_OK) {
    *ppBuffer = NULL;
    ++m_lGetBufferFailures;
    return hr;
  }
  return m_pInner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
}

HRESULT STDMETHODCALLTYPE CTestSinkAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  return m_pInner->ReleaseBuffer(pBuffer);
}

// --- CTestSinkPin ---------------------------------------------------------------------------

CTestSinkPin::CTestSinkPin(CTestSink* pSink, HRESULT* phr)
    : CBaseInputPin(NAME("Test sink input"), pSink, &pSink->m_csFilter, phr, L"In"),
      m_pSink(pSink) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  if (m_pSink->m_bAcceptAny) return S_OK;
  // GUID_NULL as the accepted subtype is a wildcard: any subtype passes as long as the major type
  // matches. S_FALSE is a refusal here, since the base classes take only S_OK as acceptance.
  const bool bSubtype = IsEqualGUID(m_pSink->m_acceptSubtype, GUID_NULL) ||
                        IsEqualGUID(pmt->subtype, m_pSink->m_acceptSubtype);
  return IsEqualGUID(pmt->majortype, m_pSink->m_acceptMajor) && bSubtype ? S_OK : S_FALSE;
}

HRESULT CTestSinkPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  // The negative check above has to come first, because the cast would turn -1 into a huge index.
  // The end of the list is a success code, which ends the enumeration normally.
  if (static_cast<size_t>(iPosition) >= m_pSink->m_offered.size()) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_pSink->m_offered[static_cast<size_t>(iPosition)]);
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  *ppAllocator = NULL;
  CTestSink::AllocatorOffer offer;
  {
    std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
    // The setting is copied so that the lock can be dropped: Allocator() below locks the same
    // mutex, which is not recursive.
    offer = m_pSink->m_offer;
  }
  if (offer == CTestSink::AllocatorOffer::None) return VFW_E_NO_ALLOCATOR;
  IMemAllocator* pOffer = NULL;
  if (offer == CTestSink::AllocatorOffer::Scripted) {
    pOffer = m_pSink->Allocator();
    if (pOffer == NULL) return E_OUTOFMEMORY;
    // Allocator() returns a pointer without a reference for the caller, while the base
    // GetAllocator returns one with it. Adding it here lets the code below treat both cases alike.
    pOffer->AddRef();
  } else {
    HRESULT hr = CBaseInputPin::GetAllocator(&pOffer);
    if (FAILED(hr)) return hr;
  }
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  // m_pOffered takes over the reference held in pOffer, and the AddRef below is the caller's. When
  // the same allocator is offered again, the new reference already exists, so releasing the old
  // one cannot destroy it.
  if (m_pSink->m_pOffered != NULL) m_pSink->m_pOffered->Release();
  m_pSink->m_pOffered = pOffer;
  pOffer->AddRef();
  *ppAllocator = pOffer;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  {
    std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
    // Offers are compared by pointer. While nothing has been offered m_pOffered is NULL, so an
    // insisting sink refuses any allocator.
    if (m_pSink->m_bInsist && pAllocator != m_pSink->m_pOffered) {
      m_pSink->m_nForeignRefused++;
      return E_FAIL;
    }
  }
  // The base takes the filter lock, so m_mutex must be free by now. UsesOfferedAllocator takes the
  // filter lock first and m_mutex second; the opposite order here could deadlock the two.
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  // Until a test sets requirements, E_NOTIMPL tells upstream that this pin has none.
  if (!m_pSink->m_bHaveRequirements) return E_NOTIMPL;
  *pProps = m_pSink->m_requirements;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  // The base goes first: it checks for a stopped or flushing pin and fills m_SampleProps, from
  // which everything below reads the sample.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  std::unique_lock<std::mutex> lock(m_pSink->m_mutex);
  if (hr != S_OK) {
    m_pSink->m_rejected++;
    return hr;
  }
  auto blocks = [this] {
    // The limit counts recorded samples: with BlockAfterSamples(3) three samples are recorded and
    // the fourth call blocks. The condition is evaluated again at each wake, so raising the limit
    // or clearing m_bBlock lets the call go on.
    return m_pSink->m_bBlock || m_pSink->m_samples.size() >= m_pSink->m_blockAfter;
  };
  if (blocks()) {
    // Set and signalled before the wait, so that WaitUntilBlocked returns once this call is about
    // to sleep.
    m_pSink->m_bBlocked = true;
    m_pSink->m_cv.notify_all();
    // Waiting releases m_mutex, so the test can change settings meanwhile. A flush or a stop also
    // ends the wait; otherwise the streaming thread would hang through it.
    m_pSink->m_cv.wait(lock,
                       [&] { return !blocks() || m_pSink->m_bFlushing || m_pSink->m_bInactive; });
    m_pSink->m_bBlocked = false;
  }
  // Stays -1 in the record when the sample was not held for the clock, as with a sample that has
  // no start time.
  REFERENCE_TIME tPresented = -1;
  if (m_pSink->m_bPresentOnClock && (m_SampleProps.dwSampleFlags & AM_SAMPLE_TIMEVALID)) {
    // Waits in slices, so that a Run, a flush or a stop is seen within milliseconds.
    while (!m_pSink->m_bFlushing && !m_pSink->m_bInactive) {
      REFERENCE_TIME tNow = 0;
      if (m_pSink->m_bRunning && m_pSink->m_pClock && m_pSink->m_pClock->GetTime(&tNow) == S_OK) {
        // Subtracting the start time given to Run turns clock time into stream time, the scale on
        // which the sample's tStart is measured.
        tNow -= m_pSink->m_tStart;
        if (tNow >= m_SampleProps.tStart) {
          tPresented = tNow;
          break;
        }
        const REFERENCE_TIME tLeft = m_SampleProps.tStart - tNow;
        // Times are in units of 100 ns, so dividing by 10 gives microseconds. With 50000 left (5
        // ms) the wait is 5000 us; with 400000 left (40 ms) it is cut to 10000 us and the clock is
        // read again.
        m_pSink->m_cv.wait_for(lock,
                               std::chrono::microseconds(tLeft < 100000 ? tLeft / 10 : 10000));
      } else {
        // Paused, without a clock, or with a clock that gives no S_OK, the sample is held and the
        // conditions are checked again every 10 ms.
        m_pSink->m_cv.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
  }
  // Checked again because the waits above released the mutex, and a flush or stop may have begun
  // meanwhile. If both apply, the flush decides the result.
  if (m_pSink->m_bFlushing || m_pSink->m_bInactive) {
    m_pSink->m_rejected++;
    return m_pSink->m_bFlushing ? S_FALSE : VFW_E_WRONG_STATE;
  }
  // Only failure codes and S_FALSE refuse; the default S_OK switches this off. RefuseSamples(hr,
  // 2) records two samples and returns hr from the third on, since refused samples do not add to
  // m_samples.
  if (FAILED(m_pSink->m_hrRefuse) || m_pSink->m_hrRefuse == S_FALSE) {
    if (m_pSink->m_samples.size() >= m_pSink->m_refuseAfter) {
      m_pSink->m_refused++;
      m_pSink->m_cv.notify_all();
      return m_pSink->m_hrRefuse;
    }
  }

  const AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
  CTestSink::Sample s;
  // Taken before the bytes are appended, so it is where this sample starts in m_bytes. Samples of
  // 188, 376 and 188 bytes get offsets 0, 188 and 564.
  s.offset = m_pSink->m_bytes.size();
  s.lActual = props.lActual;
  s.cbBuffer = props.cbBuffer;
  s.bSyncPoint = (props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
  s.bDiscontinuity = (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  s.bPreroll = (props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
  s.bTimeSet = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  s.bStopSet = (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  // A missing time is stored as 0; bTimeSet and bStopSet tell it from a real 0.
  s.tStart = s.bTimeSet ? props.tStart : 0;
  s.tStop = s.bStopSet ? props.tStop : 0;
  s.tPresented = tPresented;
  // A sample without data is still recorded, but adds nothing to m_bytes.
  if (props.pbBuffer != NULL && props.lActual > 0)
    m_pSink->m_bytes.insert(m_pSink->m_bytes.end(), props.pbBuffer, props.pbBuffer + props.lActual);
  m_pSink->m_samples.push_back(s);
  m_pSink->m_cv.notify_all();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::EndOfStream() {
  bool bNotify = false;
  {
    std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
    m_pSink->m_endOfStream++;
    bNotify = m_pSink->m_bNotifyComplete;
    if (m_pSink->m_bRenderer) m_pSink->RendererEndOfStreamLocked();
    m_pSink->m_cv.notify_all();
  }
  m_pSink->m_evEndOfStream.Set();
  // Sent after the lock is released, because a graph that called back into the filter from here
  // would need m_mutex. This path reports completion at once; the renderer path waits for its
  // presentation time.
  if (bNotify) m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::BeginFlush() {
  {
    std::unique_lock<std::mutex> lock(m_pSink->m_mutex);
    if (m_pSink->m_nFlushesHeld < m_pSink->m_nFlushesToHold) {
      // Each held flush takes the next ticket and waits until that many releases were made. After
      // HoldBeginFlushes(2), the first flush needs one release, the second needs two, and the
      // third passes straight through.
      const int nTicket = ++m_pSink->m_nFlushesHeld;
      m_pSink->m_cv.notify_all();
      m_pSink->m_cv.wait(lock, [this, nTicket] { return m_pSink->m_nFlushesReleased >= nTicket; });
    }
  }
  // The base refuses new samples from here on. While a flush is held above, the pin still takes
  // samples as before.
  HRESULT hr = CBaseInputPin::BeginFlush();
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  m_pSink->m_beginFlush++;
  // This flag, kept under m_mutex, is what a Receive waiting on m_cv sees. The flush also discards
  // a held end of stream, so that no EC_COMPLETE follows for data thrown away.
  m_pSink->m_bFlushing = true;
  m_pSink->RendererForgetLocked();
  m_pSink->m_cv.notify_all();
  return hr;
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::EndFlush() {
  HRESULT hr = CBaseInputPin::EndFlush();
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  m_pSink->m_endFlush++;
  m_pSink->m_bFlushing = false;
  m_pSink->m_cv.notify_all();
  return hr;
}

HRESULT STDMETHODCALLTYPE CTestSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                   double dRate) {
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  CBasePin::NewSegment(tStart, tStop, dRate);
  CTestSink::Segment seg = {tStart, tStop, dRate};
  m_pSink->m_segments.push_back(seg);
  m_pSink->m_cv.notify_all();
  return S_OK;
}

// The filter records its stopped state only after its pins are inactive, so the pin keeps its
// own flag: a Receive that is blocked, or that passed the base's state check just before the
// stop, refuses its sample as a stopped pin does (VFW_E_WRONG_STATE; S_FALSE while flushing).
HRESULT CTestSinkPin::Active() {
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  m_pSink->m_bInactive = false;
  return S_OK;
}

HRESULT CTestSinkPin::Inactive() {
  {
    std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
    // Set and signalled before the base decommits the allocator, so that a blocked Receive wakes
    // and gives up its sample.
    m_pSink->m_bInactive = true;
    m_pSink->m_cv.notify_all();
  }
  return CBaseInputPin::Inactive();
}

// --- CTestSink ------------------------------------------------------------------------------

CTestSink::CTestSink()
    : CBaseFilter(NAME("Test sink"), NULL, &m_csFilter, CLSID_ZelTestSink),
      m_pin(this, NULL),
      m_evEndOfStream(TRUE),
      m_offer(AllocatorOffer::Own),
      m_pScripted(NULL),
      m_bInsist(false),
      m_nForeignRefused(0),
      m_bHaveRequirements(false),
      m_requirements(),
      m_hrRefuse(S_OK),
      m_refuseAfter(0),
      m_bBlock(false),
      m_blockAfter(SIZE_MAX),
      m_bBlocked(false),
      m_bAcceptAny(false),
      m_acceptMajor(MEDIATYPE_Stream),
      m_acceptSubtype(GUID_NULL),
      m_bPresentOnClock(false),
      m_bNotifyComplete(false),
      m_bPassSeeking(false),
      m_bRenderer(false),
      m_dwPresentMs(0),
      m_bRunning(false),
      m_bHeldEnd(false),
      m_bPresented(false),
      m_bDue(false),
      m_bSending(false),
      m_bQuit(false),
      m_completesSent(0),
      m_nFlushesToHold(0),
      m_nFlushesHeld(0),
      m_nFlushesReleased(0),
      m_pOffered(NULL),
      m_refused(0),
      m_rejected(0),
      m_beginFlush(0),
      m_endFlush(0),
      m_endOfStream(0),
      m_bFlushing(false),
      m_bInactive(true) {}

CTestSink::~CTestSink() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The presenter thread uses the mutex, the condition variable and the flags of this object, so
    // it has to be told to quit and be joined before they are destroyed.
    m_bQuit = true;
    m_cv.notify_all();
  }
  if (m_presenter.joinable()) m_presenter.join();
  if (m_pOffered != NULL) m_pOffered->Release();
  // Gives back only the sink's own reference, taken in Allocator(); an upstream filter that still
  // holds the wrapper keeps it alive.
  if (m_pScripted != NULL) m_pScripted->NonDelegatingRelease();
}

CTestSink* CTestSink::Create() {
  CTestSink* pSink = new (std::nothrow) CTestSink();
  // A base-class object starts with a count of 0, so this first reference belongs to the caller,
  // who ends the sink's life with Release.
  if (pSink != NULL) pSink->AddRef();
  return pSink;
}

CBasePin* CTestSink::GetPin(int n) { return n == 0 ? &m_pin : NULL; }

HRESULT STDMETHODCALLTYPE CTestSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With passing switched off, the request falls through to the base, which does not know this
    // interface and answers E_NOINTERFACE.
    if (m_bPassSeeking) {
      lock.unlock();
      return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CTestSink::GetMiscFlags() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The flag marks the filter as one that sends EC_COMPLETE, so it is reported only in the two
  // modes that do.
  return m_bNotifyComplete || m_bRenderer ? static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER)
                                          : 0;
}

// --- acting as a renderer --------------------------------------------------------------------

void CTestSink::RendererEndOfStreamLocked() {
  m_bHeldEnd = true;
  m_bPresented = false;
  // The caller holds m_mutex. An end that arrives while paused is only held, and Run sets its time
  // later. While running with 200 ms to present, EC_COMPLETE is due 200 ms from now.
  m_bDue = m_bRunning;
  m_tDue = SteadyClock::now() + std::chrono::milliseconds(m_dwPresentMs);
  m_cv.notify_all();
}

void CTestSink::RendererForgetLocked() {
  m_bHeldEnd = false;
  m_bPresented = false;
  m_bDue = false;
  m_cv.notify_all();
}

HRESULT STDMETHODCALLTYPE CTestSink::Stop() {
  {
    // A stopped renderer sends nothing more: an EC_COMPLETE on its way goes out first.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_bSending; });
    m_bRunning = false;
    // Forgetting the end means that a Run after this Stop sends no EC_COMPLETE until a new end of
    // stream arrives.
    RendererForgetLocked();
  }
  // Called without m_mutex, because the base makes the pin inactive and the pin's Inactive locks
  // it.
  return CBaseFilter::Stop();
}

HRESULT STDMETHODCALLTYPE CTestSink::Pause() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_bHeldEnd and m_bPresented survive a pause, and Run uses them to choose between a full
    // presentation and an immediate EC_COMPLETE.
    m_bRunning = false;
    m_bDue = false;  // presenting starts over at the next Run
  }
  return CBaseFilter::Pause();
}

HRESULT STDMETHODCALLTYPE CTestSink::Run(REFERENCE_TIME tStart) {
  // The base comes first and without m_mutex: from the stopped state it calls the virtual Pause,
  // which locks it. It has also stored the new start time before m_bRunning lets a waiting Receive
  // use it.
  const HRESULT hr = CBaseFilter::Run(tStart);
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second Run while running changes nothing here, so it does not restart the presentation time
  // or repeat EC_COMPLETE.
  if (SUCCEEDED(hr) && !m_bRunning) {
    m_bRunning = true;
    if (m_bRenderer && m_bHeldEnd) {
      // Presented already: its EC_COMPLETE again at once; else the whole presentation.
      m_bDue = true;
      m_tDue = SteadyClock::now() +
               std::chrono::milliseconds(m_bPresented ? 0 : static_cast<long>(m_dwPresentMs));
      m_cv.notify_all();
    }
  }
  return hr;
}

// Body of the presenter thread. After any wake it starts again from the top, so a quit, a flush, a
// pause or a new due time that came during the wait is seen before anything is sent.
void CTestSink::Present() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_bQuit) return;
    if (!m_bDue || !m_bRunning) {
      m_cv.wait(lock);
      continue;
    }
    if (SteadyClock::now() < m_tDue) {
      m_cv.wait_until(lock, m_tDue);
      continue;
    }
    // Cleared before sending, so one due end gives one EC_COMPLETE. m_bPresented stays set, and a
    // Run after a pause then repeats the event without the delay.
    m_bDue = false;
    m_bPresented = true;
    m_completesSent++;
    // Stop waits for this flag to clear. The lock must be open during NotifyEvent, but a Stop
    // arriving then still returns only after the event has gone out.
    m_bSending = true;
    lock.unlock();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    lock.lock();
    m_bSending = false;
    m_cv.notify_all();
  }
}

void CTestSink::ActAsRenderer(DWORD dwPresentMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bRenderer = true;
  m_dwPresentMs = dwPresentMs;
  // The thread is started once and runs until the destructor; a later call only changes the
  // presentation time, which applies from the next due time computed.
  if (!m_presenter.joinable()) m_presenter = std::thread([this] { Present(); });
}

int CTestSink::CompletesSent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_completesSent;
}

// --- seeking passed upstream -----------------------------------------------------------------

void CTestSink::PassSeekingUpstream(bool bPass) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bPassSeeking = bPass;
}

IMediaSeeking* CTestSink::UpstreamSeeking() {
  CAutoLock lock(&m_csFilter);
  // GetConnected adds no reference, so the filter lock keeps the connection in place until
  // QueryInterface has obtained one. The caller must release the result.
  IPin* pPeer = m_pin.GetConnected();
  IMediaSeeking* pSeeking = NULL;
  if (pPeer == NULL ||
      FAILED(pPeer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)))) {
    return NULL;
  }
  return pSeeking;
}

// Runs one seeking call on the upstream pin and releases the interface afterwards. UpstreamSeeking
// has returned by then, so the filter lock it took is not held during the call. Without a
// connected pin that supports seeking the answer is E_NOTIMPL.
template <class Call>
HRESULT CTestSink::PassUpstream(Call call) {
  IMediaSeeking* pSeeking = UpstreamSeeking();
  if (pSeeking == NULL) return E_NOTIMPL;
  const HRESULT hr = call(pSeeking);
  pSeeking->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE CTestSink::GetCapabilities(DWORD* pCapabilities) {
  // Capturing by reference is enough here and in the methods below, because the call is finished
  // before PassUpstream returns. Arguments go upstream unchecked, and the upstream result comes
  // back unchanged.
  return PassUpstream([&](IMediaSeeking* p) { return p->GetCapabilities(pCapabilities); });
}
HRESULT STDMETHODCALLTYPE CTestSink::CheckCapabilities(DWORD* pCapabilities) {
  return PassUpstream([&](IMediaSeeking* p) { return p->CheckCapabilities(pCapabilities); });
}
HRESULT STDMETHODCALLTYPE CTestSink::IsFormatSupported(const GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->IsFormatSupported(pFormat); });
}
HRESULT STDMETHODCALLTYPE CTestSink::QueryPreferredFormat(GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->QueryPreferredFormat(pFormat); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetTimeFormat(GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetTimeFormat(pFormat); });
}
HRESULT STDMETHODCALLTYPE CTestSink::IsUsingTimeFormat(const GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->IsUsingTimeFormat(pFormat); });
}
HRESULT STDMETHODCALLTYPE CTestSink::SetTimeFormat(const GUID* pFormat) {
  return PassUpstream([&](IMediaSeeking* p) { return p->SetTimeFormat(pFormat); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetDuration(LONGLONG* pDuration) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetDuration(pDuration); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetStopPosition(LONGLONG* pStop) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetStopPosition(pStop); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetCurrentPosition(LONGLONG* pCurrent) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetCurrentPosition(pCurrent); });
}
HRESULT STDMETHODCALLTYPE CTestSink::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                       LONGLONG Source, const GUID* pSourceFormat) {
  return PassUpstream([&](IMediaSeeking* p) {
    return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
  });
}
HRESULT STDMETHODCALLTYPE CTestSink::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                                  LONGLONG* pStop, DWORD dwStopFlags) {
  return PassUpstream([&](IMediaSeeking* p) {
    // The caller's own pointers are passed on, so positions that upstream writes back land
    // directly in the caller's variables.
    return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetPositions(pCurrent, pStop); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetAvailable(pEarliest, pLatest); });
}
HRESULT STDMETHODCALLTYPE CTestSink::SetRate(double dRate) {
  return PassUpstream([&](IMediaSeeking* p) { return p->SetRate(dRate); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetRate(double* pdRate) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetRate(pdRate); });
}
HRESULT STDMETHODCALLTYPE CTestSink::GetPreroll(LONGLONG* pllPreroll) {
  return PassUpstream([&](IMediaSeeking* p) { return p->GetPreroll(pllPreroll); });
}

void CTestSink::SetAllocatorOffer(AllocatorOffer offer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_offer = offer;
}

CTestSinkAllocator* CTestSink::Allocator() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Created at first use and then kept, so limits and failures set by a test act on the same
  // object that the pin offers. After a failed creation the pointer stays NULL and the next call
  // tries again.
  if (m_pScripted == NULL) {
    IMemAllocator* pReal = NULL;
    if (SUCCEEDED(CreateMemoryAllocator(&pReal)) && pReal != NULL) {
      m_pScripted = new (std::nothrow) CTestSinkAllocator(pReal);
      if (m_pScripted != NULL) m_pScripted->NonDelegatingAddRef();
      // The wrapper took its own reference in its constructor. If the wrapper could not be
      // allocated, this frees the real allocator.
      pReal->Release();
    }
  }
  return m_pScripted;
}

void CTestSink::InsistOnOfferedAllocator(bool bInsist) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bInsist = bInsist;
}

int CTestSink::RefusedAllocatorCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nForeignRefused;
}

void CTestSink::SetGrantLimits(long cBuffers, long cbBuffer) {
  // Allocator() locks m_mutex itself, so it must not be held here. The limits matter only with the
  // Scripted offer, and only for SetProperties calls made afterwards.
  CTestSinkAllocator* pAllocator = Allocator();
  if (pAllocator == NULL) return;
  pAllocator->m_cGrantLimit = cBuffers;
  pAllocator->m_cbGrantLimit = cbBuffer;
}

void CTestSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHaveRequirements = true;
  m_requirements = props;
}

void CTestSink::RefuseSamples(HRESULT hr, size_t after) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hrRefuse = hr;
  // The count is compared with all samples recorded so far, not with those after this call: with
  // five already recorded, a value of 3 refuses the next one.
  m_refuseAfter = after;
}

void CTestSink::BlockInReceive(bool bBlock) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bBlock = bBlock;
  m_cv.notify_all();
}

void CTestSink::BlockAfterSamples(size_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blockAfter = n;
  // A Receive this lifts is no longer blocked, though it may not have woken yet.
  if (!m_bBlock && m_samples.size() < m_blockAfter) m_bBlocked = false;
  m_cv.notify_all();
}

void CTestSink::AcceptAnyMediaType(bool bAccept) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bAcceptAny = bAccept;
}

void CTestSink::AcceptType(const GUID& majortype, const GUID& subtype) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_acceptMajor = majortype;
  m_acceptSubtype = subtype;
}

void CTestSink::PresentOnClock(bool bPresent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bPresentOnClock = bPresent;
}

void CTestSink::OfferMediaTypes(const std::vector<CMediaType>& types) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_offered = types;
}

void CTestSink::NotifyCompleteOnEndOfStream(bool bNotify) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bNotifyComplete = bNotify;
}

std::vector<CTestSink::Sample> CTestSink::Samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, so the test can examine it while streaming adds more
  // samples.
  return m_samples;
}

std::vector<BYTE> CTestSink::Bytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

std::vector<CTestSink::Segment> CTestSink::Segments() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_segments;
}

size_t CTestSink::SampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples.size();
}

size_t CTestSink::RefusedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_refused;
}

size_t CTestSink::RejectedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rejected;
}

void CTestSink::HoldBeginFlushes(int n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nFlushesToHold = n;
  // Tickets and releases start from 0 again, so releases left over from an earlier hold cannot let
  // a new flush through.
  m_nFlushesHeld = 0;
  m_nFlushesReleased = 0;
}

void CTestSink::ReleaseOneFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A release made early still counts: when the first flush arrives it takes ticket 1, finds one
  // release and does not wait.
  ++m_nFlushesReleased;
  m_cv.notify_all();
}

bool CTestSink::WaitUntilFlushesHeld(int k, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The count of held flushes does not fall when one is released, so k means flushes held since
  // HoldBeginFlushes. False means the time ran out.
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                       [&] { return m_nFlushesHeld >= k; });
}

int CTestSink::BeginFlushCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_beginFlush;
}

int CTestSink::EndFlushCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endFlush;
}

int CTestSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endOfStream;
}

bool CTestSink::WaitForSamples(size_t n, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Returns at once when enough samples are already there; n is a total since the last
  // ClearRecords, not a number of new ones.
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                       [&] { return m_samples.size() >= n; });
}

bool CTestSink::WaitForEndOfStream(DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                       [&] { return m_endOfStream > 0; });
}

bool CTestSink::WaitUntilBlocked(DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), [&] { return m_bBlocked; });
}

void CTestSink::ClearRecords() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Emptying the list also restarts the counts behind BlockAfterSamples and RefuseSamples, and
  // sample offsets begin at 0 again. Settings, CompletesSent and RefusedAllocatorCount are kept.
  m_samples.clear();
  m_bytes.clear();
  m_segments.clear();
  m_refused = 0;
  m_rejected = 0;
  m_beginFlush = 0;
  m_endFlush = 0;
  m_endOfStream = 0;
  m_evEndOfStream.Reset();
}

HRESULT CTestSink::NegotiatedProperties(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  // The allocator pointer comes without a reference; the filter lock keeps NotifyAllocator from
  // replacing it during the query.
  CAutoLock lock(&m_csFilter);
  IMemAllocator* pAlloc = m_pin.NotifiedAllocator();
  if (pAlloc == NULL) return VFW_E_NO_ALLOCATOR;
  return pAlloc->GetProperties(pProps);
}

bool CTestSink::UsesOfferedAllocator() {
  CAutoLock lock(&m_csFilter);
  std::lock_guard<std::mutex> guard(m_mutex);
  // The NULL check keeps a sink that has neither offered nor been given an allocator from
  // reporting a match.
  return m_pOffered != NULL && m_pin.NotifiedAllocator() == m_pOffered;
}
