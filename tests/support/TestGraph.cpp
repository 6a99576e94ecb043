// CTestGraph and the pin lookup helpers.
#include "TestGraph.h"

// Wraps a DirectShow filter graph so that a test can build, run and watch it in a few calls. The
// graph object comes first, the control and event interfaces are queried from it, and then filters
// are added, joined pin to pin and driven through state changes while events are polled from the
// queue. Create has to succeed before the rest is useful: a method that finds its interface
// missing answers E_UNEXPECTED, false or 0. The free helpers look up pins, reference counts and
// filter names without needing the wrapper.
IPin* FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  if (pFilter == NULL) return NULL;
  CInterfacePtr<IEnumPins> pEnum;
  if (FAILED(pFilter->EnumPins(pEnum.Receive())) || !pEnum) return NULL;
  CInterfacePtr<IPin> pPin;
  while (pEnum->Next(1, pPin.Receive(), NULL) == S_OK) {
    PIN_DIRECTION d = PINDIR_INPUT;
    // Detach hands the enumerator's reference to the caller, who must release it.
    if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) return pPin.Detach();
  }
  return NULL;
}

ULONG RefCountOf(IUnknown* pUnk) {
  pUnk->AddRef();
  // Release returns the count after its own decrement, so the pair leaves the count as it was and
  // reports it. pUnk must not be NULL.
  return pUnk->Release();
}

std::vector<std::wstring> FilterNamesOf(IFilterGraph* pGraph) {
  std::vector<std::wstring> names;
  CInterfacePtr<IEnumFilters> pEnum;
  if (pGraph == NULL || FAILED(pGraph->EnumFilters(pEnum.Receive())) || !pEnum) return names;
  CInterfacePtr<IBaseFilter> pFilter;
  while (pEnum->Next(1, pFilter.Receive(), NULL) == S_OK) {
    FILTER_INFO info = {};
    if (SUCCEEDED(pFilter->QueryFilterInfo(&info))) {
      names.push_back(info.achName);
      // QueryFilterInfo returns the graph with a reference added; keeping it would leave the graph
      // alive after the test.
      if (info.pGraph) info.pGraph->Release();
    }
  }
  return names;
}

CTestGraph::~CTestGraph() { Release(); }

void CTestGraph::Release() {
  if (m_pControl) m_pControl->Stop();
  m_pControl.Reset();
  m_pEvent.Reset();
  m_pGraph.Reset();
}

HRESULT CTestGraph::Create() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                m_pGraph.ReceiveVoid());
  if (FAILED(hr)) return hr;
  hr = m_pGraph.QueryInterface(IID_IMediaControl, &m_pControl);
  if (FAILED(hr)) return hr;
  return m_pGraph.QueryInterface(IID_IMediaEvent, &m_pEvent);
}

HRESULT CTestGraph::Add(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!m_pGraph) return E_UNEXPECTED;
  return m_pGraph->AddFilter(pFilter, pName);
}

HRESULT CTestGraph::ConnectDirect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) {
  if (!m_pGraph) return E_UNEXPECTED;
  return m_pGraph->ConnectDirect(pOut, pIn, pmt);
}

HRESULT CTestGraph::ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                                   const AM_MEDIA_TYPE* pmt) {
  CInterfacePtr<IPin> pOut;
  CInterfacePtr<IPin> pIn;
  // Attach takes over the reference that FindPinByDirection returned, so both pins are released on
  // return, also when only one was found.
  pOut.Attach(FindPinByDirection(pUpstream, PINDIR_OUTPUT));
  pIn.Attach(FindPinByDirection(pDownstream, PINDIR_INPUT));
  return pOut && pIn ? ConnectDirect(pOut.Get(), pIn.Get(), pmt) : VFW_E_NOT_FOUND;
}

HRESULT CTestGraph::Run() { return m_pControl ? m_pControl->Run() : E_UNEXPECTED; }

HRESULT CTestGraph::Pause() { return m_pControl ? m_pControl->Pause() : E_UNEXPECTED; }

HRESULT CTestGraph::Stop() { return m_pControl ? m_pControl->Stop() : E_UNEXPECTED; }

HRESULT CTestGraph::GetState(LONG msTimeout, OAFilterState* pState) {
  return m_pControl ? m_pControl->GetState(msTimeout, pState) : E_UNEXPECTED;
}

HRESULT CTestGraph::CancelDefaultHandling(LONG lEvCode) {
  return m_pEvent ? m_pEvent->CancelDefaultHandling(lEvCode) : E_UNEXPECTED;
}

HRESULT CTestGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  return m_pEvent ? m_pEvent->WaitForCompletion(msTimeout, pEvCode) : E_UNEXPECTED;
}

bool CTestGraph::WaitForEvent(LONG lEvCode, DWORD msTimeout, LONG_PTR* pParam1, LONG_PTR* pParam2) {
  if (!m_pEvent) return false;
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
    // The parameters are freed before they are copied out, so the caller gets plain values and
    // must not use them as strings or interfaces. Events with other codes are consumed here too.
    m_pEvent->FreeEventParams(code, p1, p2);
    if (code == lEvCode) {
      if (pParam1 != NULL) *pParam1 = p1;
      if (pParam2 != NULL) *pParam2 = p2;
      return true;
    }
  }
}

int CTestGraph::DrainEvents(LONG lEvCode) {
  if (!m_pEvent) return 0;
  int count = 0;
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  // A time-out of 0 polls, so the loop ends at the first call that has no event to give.
  while (m_pEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    m_pEvent->FreeEventParams(code, p1, p2);
    if (code == lEvCode) count++;
  }
  return count;
}
