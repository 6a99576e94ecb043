// The host's sink filter: writes delivered samples to a file in delivery order.
#include "FileSink.h"

#include <new>

// {6E5B0D43-6D8C-4F0B-9C55-2E7C3E0B7A11}: identifies the sink in the graph; never registered.
static const CLSID CLSID_ZelPlayFileSink = {
    0x6E5B0D43, 0x6D8C, 0x4F0B, {0x9C, 0x55, 0x2E, 0x7C, 0x3E, 0x0B, 0x7A, 0x11}};

CFileSinkPin::CFileSinkPin(CFileSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(nullptr, pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

// Any subtype passes; only the major type and an empty format block type are checked.
HRESULT CFileSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return (pmt->majortype == MEDIATYPE_Stream && pmt->formattype == GUID_NULL) ? S_OK : E_FAIL;
}

STDMETHODIMP CFileSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, which the base class returns while the pin is flushing, also leaves here, so a
  // flushed sample is neither written nor counted.
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  if (FAILED(pSample->GetPointer(&p))) return E_FAIL;
  // A failed write does not change the S_OK returned below: delivery goes on, and the failure
  // shows only through WriteError().
  m_pSink->OnSample(p, pSample->GetActualDataLength());
  return S_OK;
}

STDMETHODIMP CFileSinkPin::EndOfStream() {
  m_pSink->OnEnd();
  return CBaseInputPin::EndOfStream();
}

CFileSink::CFileSink(HANDLE hOut, HRESULT* phr)
    : CBaseFilter(nullptr, nullptr, &m_csFilter, CLSID_ZelPlayFileSink),
      m_pPin(nullptr),
      m_hOut(hOut),
      m_llBytes(0),
      m_llSamples(0),
      m_ullLastSampleTick(GetTickCount64()),
      m_llLastSampleCounter(0),
      m_bEnded(false),
      m_hrWrite(S_OK) {
  m_pPin = new (std::nothrow) CFileSinkPin(this, &m_csFilter, phr);
  if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
}

CFileSink::~CFileSink() { delete m_pPin; }

void CFileSink::OnSample(const BYTE* p, LONG cb) {
  // With a null handle nothing is written, but the sample still counts in the statistics below.
  if (m_hOut && cb > 0) {
    DWORD written = 0;
    if (!WriteFile(m_hOut, p, static_cast<DWORD>(cb), &written, nullptr) ||
        written != static_cast<DWORD>(cb)) {
      CAutoLock lock(&m_csStats);
      // Only the first failure is kept. A short write can leave the last error at 0, which
      // converts to S_OK, so the next line turns that into E_FAIL.
      if (m_hrWrite == S_OK) m_hrWrite = HRESULT_FROM_WIN32(GetLastError());
      if (m_hrWrite == S_OK) m_hrWrite = E_FAIL;
    }
  }
  // Read after the write and before taking the lock, so the stamp includes the time of the write
  // but no wait for a reader of the statistics.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  CAutoLock lock(&m_csStats);
  m_llBytes += cb;
  ++m_llSamples;
  m_ullLastSampleTick = GetTickCount64();
  m_llLastSampleCounter = now.QuadPart;
}

void CFileSink::OnEnd() {
  CAutoLock lock(&m_csStats);
  m_bEnded = true;
}

LONGLONG CFileSink::Bytes() const {
  CAutoLock lock(&m_csStats);
  return m_llBytes;
}
LONGLONG CFileSink::Samples() const {
  CAutoLock lock(&m_csStats);
  return m_llSamples;
}
LONGLONG CFileSink::LastSampleCounter() const {
  CAutoLock lock(&m_csStats);
  return m_llLastSampleCounter;
}
// Before the first sample this counts from the sink's construction, which sets the tick.
DWORD CFileSink::MillisecondsSinceLastSample() const {
  CAutoLock lock(&m_csStats);
  return static_cast<DWORD>(GetTickCount64() - m_ullLastSampleTick);
}
bool CFileSink::Ended() const {
  CAutoLock lock(&m_csStats);
  return m_bEnded;
}
HRESULT CFileSink::WriteError() const {
  CAutoLock lock(&m_csStats);
  return m_hrWrite;
}
