// The host programs' sink filter: counting, writing, holding and telling, per sample.
#include "HostSink.h"

#include <new>

// {6E5B0D43-6D8C-4F0B-9C55-2E7C3E0B7A11}: identifies the sink in the graph; never registered.
static const CLSID CLSID_ZelHostSink = {
    0x6E5B0D43, 0x6D8C, 0x4F0B, {0x9C, 0x55, 0x2E, 0x7C, 0x3E, 0x0B, 0x7A, 0x11}};

CHostSinkPin::CHostSinkPin(CHostSink* pSink, HRESULT* phr)
    : CBaseInputPin(NAME("Host sink input"), pSink, &pSink->m_csFilter, phr, L"In"),
      m_pSink(pSink) {}

HRESULT CHostSinkPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (m_pSink->AcceptsAnyType()) return S_OK;
  return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) && IsEqualGUID(pmt->formattype, GUID_NULL)
             ? S_OK
             : S_FALSE;
}

STDMETHODIMP CHostSinkPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class gives S_FALSE during a flush and an error when the filter is stopped. Such a
  // sample is neither counted nor written, and the result goes back upstream.
  if (hr != S_OK) return hr;
  m_pSink->OnSample(pSample);
  return S_OK;
}

STDMETHODIMP CHostSinkPin::EndOfStream() {
  m_pSink->ReleaseHeld();
  m_pSink->m_bAtEnd = true;
  // On the streaming thread, as the samples are: the observer needs no lock for it.
  if (m_pSink->m_options.pObserver) m_pSink->m_options.pObserver->OnEndOfStream();
  return CBaseInputPin::EndOfStream();
}

STDMETHODIMP CHostSinkPin::BeginFlush() {
  // Counted before the flush: a sample that arrives after the upstream's reposition returned
  // finds the new count.
  ++m_pSink->m_llFlushes;
  m_pSink->m_bAtEnd = false;
  // The flush comes on the caller's thread, while a sample may still be inside the observer:
  // the observer hears of it from the next sample, on the streaming thread.
  m_pSink->m_bFlushedSinceSample = true;
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_pSink->ReleaseHeld();
  return hr;
}

HRESULT CHostSinkPin::Inactive() {
  // Held samples go back before the allocator is decommitted.
  m_pSink->ReleaseHeld();
  return CBaseInputPin::Inactive();
}

CHostSink::CHostSink(const Options& options, HRESULT* phr)
    : CBaseFilter(NAME("Host sink"), nullptr, &m_csFilter, CLSID_ZelHostSink),
      m_options(options),
      m_pin(this, phr),
      m_hReached(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // An error that the pin's constructor has already stored in *phr is kept.
  if (!m_hReached && SUCCEEDED(*phr)) *phr = HResultFromLastError();
}

CHostSink::~CHostSink() { ReleaseHeld(); }

CHostSink* CHostSink::Create(const Options& options, HRESULT* phr) {
  HRESULT hr = S_OK;
  CHostSink* pSink = new (std::nothrow) CHostSink(options, &hr);
  if (!pSink) hr = E_OUTOFMEMORY;
  if (pSink) {
    // A base-class filter starts with a count of 0, so this is the caller's reference. When the
    // constructor reported a failure, the Release below drops the count to 0 and deletes the
    // object.
    pSink->AddRef();
    if (FAILED(hr)) {
      pSink->Release();
      pSink = nullptr;
    }
  }
  if (phr) *phr = hr;
  return pSink;
}

void CHostSink::OnSample(IMediaSample* pSample) {
  const LONG cb = pSample->GetActualDataLength();
  BYTE* pData = nullptr;
  if (FAILED(pSample->GetPointer(&pData))) pData = nullptr;
  if (m_options.hOut && cb > 0 && pData) {
    DWORD cbWritten = 0;
    if (!WriteFile(m_options.hOut, pData, static_cast<DWORD>(cb), &cbWritten, nullptr) ||
        cbWritten != static_cast<DWORD>(cb)) {
      HRESULT hrNone = S_OK;
      m_hrWrite.compare_exchange_strong(hrNone, HResultFromLastError());
    }
  }
  m_llBytes += cb;
  const LONGLONG n = ++m_llSamples;
  if (n == m_llSignalAt.load()) SetEvent(m_hReached.Get());
  if (m_options.nHold > 0) Hold(pSample);
  if (m_options.pObserver) {
    const bool bFlushed = m_bFlushedSinceSample.exchange(false);
    if (bFlushed || pSample->IsDiscontinuity() == S_OK) m_options.pObserver->OnDiscontinuity();
    m_options.pObserver->OnSampleArrived(pData, cb);
  }
}

void CHostSink::Hold(IMediaSample* pSample) {
  IMediaSample* pOldest = nullptr;
  {
    CAutoLock lock(&m_csHeld);
    pSample->AddRef();
    m_held.push_back(pSample);
    // With nHold at 3, the fourth sample makes the size 4 and the first one leaves the queue.
    if (m_held.size() > static_cast<size_t>(m_options.nHold)) {
      pOldest = m_held.front();
      m_held.pop_front();
    }
  }
  // Done outside the lock, because the last Release returns the buffer to its allocator, which
  // takes a lock of its own.
  if (pOldest) pOldest->Release();
}

void CHostSink::ReleaseHeld() {
  std::deque<IMediaSample*> held;
  {
    CAutoLock lock(&m_csHeld);
    held.swap(m_held);
  }
  for (IMediaSample* p : held) p->Release();
}

bool CHostSink::WaitForSamples(LONGLONG n, DWORD dwMilliseconds) {
  // The target is stored before the count is read, while OnSample raises the count before it reads
  // the target. One of the two therefore sees the other; in the reverse order a sample arriving in
  // between could be missed and the wait would run to its time-out.
  m_llSignalAt = n;
  // Samples may have arrived before the target was set.
  if (m_llSamples.load() >= n) return true;
  return WaitForSingleObject(m_hReached.Get(), dwMilliseconds) == WAIT_OBJECT_0 ||
         m_llSamples.load() >= n;
}
