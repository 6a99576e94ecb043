// The toy source's worker hooks and negotiation overrides.
#include "ToySource.h"

#include <new>
#include <string.h>

// Feeds a graph from a worker thread. Connecting fixes the media type and the buffer sizes; the
// worker then resets its index in OnThreadCreate and calls FillBuffer until that returns S_FALSE.
// m_next and m_bEnded carry the state between these hooks, and m_bEnded tells the loop override
// whether to report EC_COMPLETE. Create and CreateToySource share one constructor but differ in
// the reference they hand out.
const CLSID CLSID_ZelToySource = {
    0x3e5f7a91, 0x2b4c, 0x4d6e, {0x8f, 0x10, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}};
const GUID MEDIASUBTYPE_ZelToy = {
    0x0b1c2d3e, 0x4f50, 0x4617, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

CToyStream::CToyStream(HRESULT* phr, CToySource* pFilter)
    : CSourceStream(NAME("Toy stream"), phr, pFilter, L"Out") {}

HRESULT CToyStream::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&MEDIASUBTYPE_ZelToy);
  return S_OK;
}

HRESULT CToyStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  // Saved before the fields are overwritten, so Requested() still shows what the peer asked for.
  m_requested = *pRequest;
  pRequest->cBuffers = m_cBuffersAsked;
  pRequest->cbBuffer = m_cbBufferAsked;
  if (pRequest->cbAlign == 0) pRequest->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // Reached only on success; after a refusal Granted() keeps its previous value.
  m_granted = actual;
  return S_OK;
}

HRESULT CToyStream::OnThreadCreate() {
  m_threadCreates++;
  m_next = 0;
  m_bEnded = false;
  return m_hrThreadCreate.load();
}

HRESULT CToyStream::OnThreadDestroy() {
  m_threadDestroys++;
  return S_OK;
}

HRESULT CToyStream::OnThreadStartPlay() {
  m_startPlays++;
  return DeliverNewSegment(0, 10000000, 1.0);
}

// Each buffer is filled with a byte pattern and starts with its index, so a receiver can tell
// whether blocks arrived in order.
HRESULT CToyStream::FillBuffer(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  unsigned limit = m_nBuffers.load();
  if (limit != 0 && m_next >= limit) {
    // With the default limit of 4, indexes 0 to 3 are delivered and the fifth call ends here.
    m_bEnded = true;
    return S_FALSE;
  }
  BYTE* p = nullptr;
  HRESULT hr = pSample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  long cb = pSample->GetSize();
  for (long i = 0; i < cb; i++) p[i] = static_cast<BYTE>(m_next + static_cast<unsigned>(i));
  // Overwrites the start of the pattern: buffer 2 of 4096 bytes begins 02 00 00 00, then continues
  // with 6, 7, 8.
  if (cb >= 4) memcpy(p, &m_next, 4);
  pSample->SetActualDataLength(cb);
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(m_next == 0 ? TRUE : FALSE);
  if (m_bStampTimes) {
    REFERENCE_TIME tStart = static_cast<REFERENCE_TIME>(m_next) * 1000;
    REFERENCE_TIME tStop = tStart + 1000;
    pSample->SetTime(&tStart, &tStop);
  }
  m_next++;
  m_filled++;
  return S_OK;
}

HRESULT CToyStream::DoBufferProcessingLoop() {
  HRESULT hr = CSourceStream::DoBufferProcessingLoop();
  // The base loop has already delivered end of stream here. A loop ended by a command leaves the
  // flag false, so no completion is sent.
  if (m_bEnded) {
    m_bEnded = false;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return hr;
}

CToySource::CToySource(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(NAME("Toy source"), pUnk, CLSID_ZelToySource), m_pStream(nullptr) {
  HRESULT hr = S_OK;
  // The base constructor adds the pin to the filter, whose destructor deletes it.
  m_pStream = new (std::nothrow) CToyStream(&hr, this);
  if (m_pStream == nullptr) hr = E_OUTOFMEMORY;
  if (phr != nullptr) *phr = hr;
}

CToySource* CToySource::Create(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  HRESULT hr = S_OK;
  CToySource* p = new (std::nothrow) CToySource(pUnkOuter, &hr);
  if (phr != nullptr) *phr = p != nullptr ? hr : E_OUTOFMEMORY;
  if (p == nullptr) return nullptr;
  if (FAILED(hr)) {
    delete p;
    return nullptr;
  }
  // Counts on the object itself, not on an outer unknown.
  p->NonDelegatingAddRef();
  return p;
}

// The object comes back without a reference, even when *phr holds a failure.
CUnknown* CALLBACK CreateToySource(LPUNKNOWN pUnk, HRESULT* phr) {
  CToySource* p = new (std::nothrow) CToySource(pUnk, phr);
  if (p == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return p;
}
