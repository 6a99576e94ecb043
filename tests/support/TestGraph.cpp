// CTestGraph and the pin lookup helpers.
#include "TestGraph.h"

// Drives a filter graph for a test: finds pins, connects filters, changes state and collects
// events. Create must succeed before the other calls are of use; without the interface they need,
// the wrappers return E_UNEXPECTED and the event loops report nothing found. Pins handed out carry
// a reference that the caller releases, while the graph's three interfaces belong to CTestGraph
// until Release.
IPin* FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  if (pFilter == NULL) return NULL;
  IEnumPins* pEnum = NULL;
  if (FAILED(pFilter->EnumPins(&pEnum)) || pEnum == NULL) return NULL;
  IPin* pFound = NULL;
  IPin* pPin = NULL;
  // Each pin from Next comes with a reference. A pin of the other direction gives it back at once;
  // the match keeps it for the caller and ends the loop.
  while (pFound == NULL && pEnum->Next(1, &pPin, NULL) == S_OK) {
    PIN_DIRECTION d = PINDIR_INPUT;
    if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir)
      pFound = pPin;
    else
      pPin->Release();
  }
  pEnum->Release();
  return pFound;
}

ULONG RefCountOf(IUnknown* pUnk) {
  pUnk->AddRef();
  return pUnk->Release();
}

CTestGraph::~CTestGraph() { Release(); }

void CTestGraph::Release() {
  // The graph is stopped while all its interfaces are still held, and each pointer is cleared
  // after its release, so a later call, such as the destructor's, finds nothing left to do.
  if (m_pControl != NULL) {
    m_pControl->Stop();
    m_pControl->Release();
    m_pControl = NULL;
  }
  if (m_pEvent != NULL) {
    m_pEvent->Release();
    m_pEvent = NULL;
  }
  if (m_pGraph != NULL) {
    m_pGraph->Release();
    m_pGraph = NULL;
  }
}

HRESULT CTestGraph::Create() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraph));
  if (FAILED(hr)) return hr;
  hr = m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
  // A failure here leaves the graph pointer set; Release cleans up whatever part was created.
  if (FAILED(hr)) return hr;
  return m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvent));
}

HRESULT CTestGraph::Add(IBaseFilter* pFilter, LPCWSTR pName) {
  if (m_pGraph == NULL) return E_UNEXPECTED;
  return m_pGraph->AddFilter(pFilter, pName);
}

HRESULT CTestGraph::ConnectDirect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) {
  if (m_pGraph == NULL) return E_UNEXPECTED;
  return m_pGraph->ConnectDirect(pOut, pIn, pmt);
}

HRESULT CTestGraph::ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                                   const AM_MEDIA_TYPE* pmt) {
  IPin* pOut = FindPinByDirection(pUpstream, PINDIR_OUTPUT);
  IPin* pIn = FindPinByDirection(pDownstream, PINDIR_INPUT);
  HRESULT hr = pOut != NULL && pIn != NULL ? ConnectDirect(pOut, pIn, pmt) : VFW_E_NOT_FOUND;
  if (pOut != NULL) pOut->Release();
  if (pIn != NULL) pIn->Release();
  return hr;
}

HRESULT CTestGraph::Run() { return m_pControl != NULL ? m_pControl->Run() : E_UNEXPECTED; }

HRESULT CTestGraph::Pause() { return m_pControl != NULL ? m_pControl->Pause() : E_UNEXPECTED; }

HRESULT CTestGraph::Stop() { return m_pControl != NULL ? m_pControl->Stop() : E_UNEXPECTED; }

HRESULT CTestGraph::GetState(LONG msTimeout, OAFilterState* pState) {
  return m_pControl != NULL ? m_pControl->GetState(msTimeout, pState) : E_UNEXPECTED;
}

HRESULT CTestGraph::CancelDefaultHandling(LONG lEvCode) {
  return m_pEvent != NULL ? m_pEvent->CancelDefaultHandling(lEvCode) : E_UNEXPECTED;
}

HRESULT CTestGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  return m_pEvent != NULL ? m_pEvent->WaitForCompletion(msTimeout, pEvCode) : E_UNEXPECTED;
}

bool CTestGraph::WaitForEvent(LONG lEvCode, DWORD msTimeout, LONG_PTR* pParam1, LONG_PTR* pParam2) {
  if (m_pEvent == NULL) return false;
  DWORD start = GetTickCount();
  for (;;) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed > msTimeout) return false;
    LONG code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // Wait in slices: the real graph's GetEvent may report E_ABORT before its time-out when
    // its event handle is reset while another event is being queued.
    const DWORD slice = msTimeout - elapsed < 100 ? msTimeout - elapsed : 100;
    const HRESULT hr = m_pEvent->GetEvent(&code, &p1, &p2, static_cast<LONG>(slice));
    if (hr == E_ABORT) {
      Sleep(1);
      continue;
    }
    if (hr != S_OK) return false;
    // The parameters are freed before they are handed back, so they are meant for events whose
    // parameters are plain numbers. Events with other codes are taken from the queue and lost.
    m_pEvent->FreeEventParams(code, p1, p2);
    if (code == lEvCode) {
      if (pParam1 != NULL) *pParam1 = p1;
      if (pParam2 != NULL) *pParam2 = p2;
      return true;
    }
  }
}

int CTestGraph::DrainEvents(LONG lEvCode) {
  if (m_pEvent == NULL) return 0;
  int count = 0;
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  // A time-out of 0 makes GetEvent fail at once when the queue is empty, which ends the loop.
  // Events with other codes are discarded too.
  while (m_pEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    m_pEvent->FreeEventParams(code, p1, p2);
    if (code == lEvCode) count++;
  }
  return count;
}
