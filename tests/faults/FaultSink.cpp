// The misbehaving sink: its scripted allocator, its input pin and the filter.
#include "FaultSink.h"

#include <chrono>
#include <new>

namespace {
// {7C2E4A10-5B3D-4E6F-9A81-2D3C4B5A6F70}: class identifier reported by the sink.
const CLSID CLSID_ZelFaultSink = {
    0x7c2e4a10, 0x5b3d, 0x4e6f, {0x9a, 0x81, 0x2d, 0x3c, 0x4b, 0x5a, 0x6f, 0x70}};
}  // namespace

// --- CScriptedAllocator -----------------------------------------------------------------------

CScriptedAllocator::CScriptedAllocator(IMemAllocator* pInner)
    : CUnknown(NAME("Scripted allocator"), nullptr), m_pInner(pInner) {
  // The wrapper takes its own reference, so whoever created the inner allocator can release theirs
  // as soon as the wrapper exists.
  m_pInner->AddRef();
}

CScriptedAllocator::~CScriptedAllocator() { m_pInner->Release(); }

STDMETHODIMP CScriptedAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMemAllocator)) {
    return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CScriptedAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                               ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  // Read once, so the value tested is also the value returned even if the test turns the knob in
  // between. Success codes other than S_OK also end the call here, with pActual left unwritten.
  const HRESULT hr = m_hrSetProperties.load();
  if (hr != S_OK) return hr;
  // The cap is applied to a copy, so the caller's request stays as it was. With a limit of 1000
  // and a request of 65536, the inner allocator is asked for 1000 and pActual shows what it
  // granted; a request of 500 passes unchanged.
  ALLOCATOR_PROPERTIES request = *pRequest;
  const long cbLimit = m_cbGrantLimit.load();
  if (cbLimit > 0 && request.cbBuffer > cbLimit) request.cbBuffer = cbLimit;
  return m_pInner->SetProperties(&request, pActual);
}

STDMETHODIMP CScriptedAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  return m_pInner->GetProperties(pProps);
}

STDMETHODIMP CScriptedAllocator::Commit() { return m_pInner->Commit(); }

STDMETHODIMP CScriptedAllocator::Decommit() { return m_pInner->Decommit(); }

STDMETHODIMP CScriptedAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                           REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppBuffer, E_POINTER);
  const HRESULT hr = m_hrGetBuffer.load();
  if (hr != S_OK) {
    *ppBuffer = nullptr;
    // Counts scripted failures only; an error from the inner allocator is returned below without
    // being counted.
    ++m_lGetBufferFailures;
    return hr;
  }
  return m_pInner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
}

STDMETHODIMP CScriptedAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  return m_pInner->ReleaseBuffer(pBuffer);
}

// --- CFaultSinkPin ----------------------------------------------------------------------------

CFaultSinkPin::CFaultSinkPin(CFaultSink* pSink, HRESULT* phr)
    : CBaseInputPin(NAME("Fault sink input"), pSink, &pSink->m_csFilter, phr, L"In"),
      m_pSink(pSink) {}

HRESULT CFaultSinkPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

STDMETHODIMP CFaultSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  *ppAllocator = m_pSink->m_pAllocator;
  if (!*ppAllocator) return E_OUTOFMEMORY;
  (*ppAllocator)->AddRef();
  return S_OK;
}

STDMETHODIMP CFaultSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  // Until SetRequirements has been called, pProps is left untouched.
  if (!m_pSink->m_bHaveRequirements) return E_NOTIMPL;
  *pProps = m_pSink->m_requirements;
  return S_OK;
}

STDMETHODIMP CFaultSinkPin::Receive(IMediaSample* pSample) {
  // The base class goes first because it turns samples away while the pin is flushing or stopped.
  // Its S_FALSE during a flush is returned as it is, so such a sample is neither recorded nor
  // counted.
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  BYTE* pData = nullptr;
  if (FAILED(pSample->GetPointer(&pData)) || !pData) return E_FAIL;
  const long cb = pSample->GetActualDataLength();
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  if (cb > 0) m_pSink->m_bytes.insert(m_pSink->m_bytes.end(), pData, pData + cb);
  // An empty sample still counts, though it adds no bytes.
  ++m_pSink->m_nSamples;
  return S_OK;
}

STDMETHODIMP CFaultSinkPin::BeginFlush() {
  {
    std::unique_lock<std::mutex> lock(m_pSink->m_mutex);
    // Each held call takes the next ticket and sleeps until that many releases have been made.
    // After HoldBeginFlushes(2), the first two calls get tickets 1 and 2, one ReleaseOneFlush
    // frees only ticket 1, and a third call passes straight through. The wait gives up the mutex,
    // so Receive and the test's calls can go on meanwhile.
    if (m_pSink->m_nFlushesHeld < m_pSink->m_nFlushesToHold) {
      const int nTicket = ++m_pSink->m_nFlushesHeld;
      m_pSink->m_cv.notify_all();
      m_pSink->m_cv.wait(lock, [this, nTicket] { return m_pSink->m_nFlushesReleased >= nTicket; });
    }
  }
  // Called after the mutex is dropped. The pin starts refusing samples only here, so while a flush
  // is held Receive still accepts them.
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CFaultSinkPin::EndOfStream() {
  // The end is only counted; no EC_COMPLETE is sent from here, so a test has to poll
  // EndOfStreamCount.
  std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
  ++m_pSink->m_nEndOfStream;
  return S_OK;
}

// --- CFaultSink -------------------------------------------------------------------------------

CFaultSink::CFaultSink()
    : CBaseFilter(NAME("Fault sink"), nullptr, &m_csFilter, CLSID_ZelFaultSink),
      m_pin(this, nullptr),
      m_pAllocator(nullptr) {
  IMemAllocator* pReal = nullptr;
  if (SUCCEEDED(CreateMemoryAllocator(&pReal)) && pReal) {
    m_pAllocator = new (std::nothrow) CScriptedAllocator(pReal);
    // A new CUnknown object starts with a count of zero, so this makes the sink's one reference.
    // The release of pReal below leaves the wrapper as the holder of the real allocator, or frees
    // it if the wrapper could not be made.
    if (m_pAllocator) m_pAllocator->NonDelegatingAddRef();
    pReal->Release();
  }
}

CFaultSink::~CFaultSink() {
  if (m_pAllocator) m_pAllocator->NonDelegatingRelease();
}

CFaultSink* CFaultSink::Create() {
  CFaultSink* pSink = new (std::nothrow) CFaultSink();
  if (!pSink) return nullptr;
  // The count also starts at zero here; with this reference taken, the release on the failure path
  // destroys the half-made sink.
  pSink->NonDelegatingAddRef();
  if (!pSink->m_pAllocator) {
    pSink->NonDelegatingRelease();
    return nullptr;
  }
  return pSink;
}

bool CFaultSink::UsesScriptedAllocator() {
  CAutoLock lock(&m_csFilter);
  // Compares interface pointers, so it is also false while no allocator has been notified.
  return m_pin.NotifiedAllocator() == static_cast<IMemAllocator*>(m_pAllocator);
}

void CFaultSink::SetRequirements(const ALLOCATOR_PROPERTIES& props) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bHaveRequirements = true;
  m_requirements = props;
}

void CFaultSink::HoldBeginFlushes(int n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tickets start again from 1, so call this only when no flush is held: a waiting call would keep
  // its old ticket against a release count set back to 0.
  m_nFlushesToHold = n;
  m_nFlushesHeld = 0;
  m_nFlushesReleased = 0;
}

void CFaultSink::ReleaseOneFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A release made before its flush arrives is kept: that flush finds its ticket already covered
  // and does not wait.
  ++m_nFlushesReleased;
  // Held flushes and WaitUntilFlushesHeld share this condition variable, so all are woken and each
  // checks its own condition.
  m_cv.notify_all();
}

bool CFaultSink::WaitUntilFlushesHeld(int k, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Calls already released still count, since the held count only grows until the next
  // HoldBeginFlushes. False means the time ran out.
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                       [this, k] { return m_nFlushesHeld >= k; });
}

std::vector<BYTE> CFaultSink::Bytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

size_t CFaultSink::SampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nSamples;
}

int CFaultSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nEndOfStream;
}
