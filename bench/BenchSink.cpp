// The benchmark's discarding sink filter.
#include "BenchSink.h"

#include <new>

// {3F0C2A77-5B1E-4C8D-A2F4-7E91D0B6C355}: identifies the sink in the graph; never registered.
static const CLSID CLSID_ZelBenchSink = {
    0x3F0C2A77, 0x5B1E, 0x4C8D, {0xA2, 0xF4, 0x7E, 0x91, 0xD0, 0xB6, 0xC3, 0x55}};

CBenchSinkPin::CBenchSinkPin(CBenchSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(nullptr, pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

HRESULT CBenchSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return (pmt->majortype == MEDIATYPE_Stream && pmt->formattype == GUID_NULL) ? S_OK : E_FAIL;
}

STDMETHODIMP CBenchSinkPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // Only S_OK counts as delivered. S_FALSE, which the base class returns while flushing, goes back
  // upstream uncounted.
  if (hr != S_OK) return hr;
  m_pSink->OnSample(pSample);
  return S_OK;
}

STDMETHODIMP CBenchSinkPin::EndOfStream() {
  m_pSink->ReleaseHeld();
  return CBaseInputPin::EndOfStream();
}

HRESULT CBenchSinkPin::Inactive() {
  // Held samples go back before the allocator is decommitted.
  m_pSink->ReleaseHeld();
  return CBaseInputPin::Inactive();
}

CBenchSink::CBenchSink(HRESULT* phr)
    : CBaseFilter(nullptr, nullptr, &m_csFilter, CLSID_ZelBenchSink),
      m_pPin(nullptr),
      m_llBytes(0),
      m_llSamples(0),
      m_llSignalAt(-1),
      m_hReached(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_nHold(0) {
  m_pPin = new (std::nothrow) CBenchSinkPin(this, &m_csFilter, phr);
  // The pin constructor may already have reported through phr; a missing pin or event overrides
  // that.
  if ((!m_pPin || !m_hReached) && phr) *phr = E_OUTOFMEMORY;
}

CBenchSink::~CBenchSink() {
  // The deque holds raw pointers, so destroying it would not release their references.
  ReleaseHeld();
  delete m_pPin;
  if (m_hReached) CloseHandle(m_hReached);
}

void CBenchSink::OnSample(IMediaSample* pSample) {
  m_llBytes += pSample->GetActualDataLength();
  const LONGLONG n = ++m_llSamples;
  // The counter rises by one per sample, so exactly one sample matches the target.
  if (n == m_llSignalAt.load()) SetEvent(m_hReached);
  if (m_nHold == 0) return;
  IMediaSample* pOldest = nullptr;
  {
    CAutoLock lock(&m_csHeld);
    pSample->AddRef();
    m_held.push_back(pSample);
    if (m_held.size() > static_cast<size_t>(m_nHold)) {
      // With a hold of 3, the fourth sample pushes out the first.
      pOldest = m_held.front();
      m_held.pop_front();
    }
  }
  // Released outside the lock, since a last reference returns the buffer to its allocator.
  if (pOldest) pOldest->Release();
}

void CBenchSink::ReleaseHeld() {
  std::deque<IMediaSample*> held;
  {
    CAutoLock lock(&m_csHeld);
    // Swapping empties the queue under the lock and leaves the Release calls outside it; a second
    // call finds nothing to release.
    held.swap(m_held);
  }
  for (IMediaSample* p : held) p->Release();
}

bool CBenchSink::WaitForSamples(LONGLONG n, DWORD dwMilliseconds) {
  // The target is stored before the count is read, while OnSample raises the count before reading
  // the target. So either this thread sees the count or OnSample sees the target.
  m_llSignalAt = n;
  // Samples may have arrived before the target was set.
  if (m_llSamples.load() >= n) return true;
  return WaitForSingleObject(m_hReached, dwMilliseconds) == WAIT_OBJECT_0 ||
         m_llSamples.load() >= n;
}
