// The host's graph: source, sink, CLSID_FilterGraph.
#include "HostGraph.h"

#include <cstdio>

#include "HostSupport.h"

// Builds a DirectShow graph around a source filter and carries its events back to the caller.
// SetSource must succeed first, since Load and the graph steps use the interfaces it takes. Then
// either Connect or Render creates the graph, and both end in TakeControls, without which Run and
// NextEvent have no interface to call. A failed step returns at once and leaves what it built in
// the members. The destructor stops streaming before those are released; when TakeControls never
// ran, Stop has nothing to do.
CHostGraph::~CHostGraph() { Stop(); }

std::string CHostGraph::SetSource(IBaseFilter* pSource) {
  m_pSource = CInterfacePtr<IBaseFilter>(pSource);
  m_pSource.QueryInterface(IID_IFileSourceFilter, &m_pFileSource);
  m_pSource.QueryInterface(IID_IZelSourceControl, &m_pControl);
  // The two query results are not looked at; an empty pointer shows the failure.
  if (!m_pFileSource || !m_pControl)
    return "the filter lacks IFileSourceFilter or IZelSourceControl";
  return std::string();
}

std::string CHostGraph::Load(const std::wstring& path) {
  const HRESULT hr = m_pFileSource->Load(path.c_str(), nullptr);
  if (FAILED(hr)) return "cannot load " + Narrow(path) + ": " + HResultText(hr);
  return std::string();
}

std::string CHostGraph::SetFollowMode(DWORD dwFlags) {
  CInterfacePtr<IZelFollowControl> pFollow;
  m_pSource.QueryInterface(IID_IZelFollowControl, &pFollow);
  // The interface is optional: a source without it still passes SetSource and fails only here, as
  // E_NOINTERFACE.
  const HRESULT hr = pFollow ? pFollow->SetFollowMode(dwFlags) : E_NOINTERFACE;
  if (FAILED(hr)) return "the filter refuses the live follow mode: " + HResultText(hr);
  return std::string();
}

std::string CHostGraph::CreateGraph() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                m_pGraph.ReceiveVoid());
  if (FAILED(hr)) return "cannot create the filter graph: " + HResultText(hr);
  CInterfacePtr<IEnumPins> pEnum;
  if (SUCCEEDED(m_pSource->EnumPins(pEnum.Receive()))) {
    ULONG got = 0;
    // Next returns S_FALSE, a success code, when there is no pin, so the test is for S_OK. A
    // failed EnumPins ends in the same message below, before the filter joins the graph.
    if (pEnum->Next(1, m_pOut.Receive(), &got) != S_OK) m_pOut.Reset();
  }
  if (!m_pOut) return "cannot connect the graph: the filter has no pin";
  hr = m_pGraph->AddFilter(m_pSource.Get(), L"ZelPushSource");
  if (FAILED(hr)) return "cannot connect the graph: " + HResultText(hr);
  return std::string();
}

std::string CHostGraph::TakeControls(bool bSourceComplete) {
  m_pGraph.QueryInterface(IID_IMediaControl, &m_pMediaControl);
  m_pGraph.QueryInterface(IID_IMediaEventEx, &m_pEvents);
  if (!m_pMediaControl || !m_pEvents) {
    return "the filter graph lacks IMediaControl or IMediaEventEx";
  }
  // A pin without IMediaSeeking is no failure; m_pSeeking then stays empty.
  m_pOut.QueryInterface(IID_IMediaSeeking, &m_pSeeking);
  // Our source sends EC_COMPLETE itself; take it as it comes rather than waiting for renderers.
  if (bSourceComplete) m_pEvents->CancelDefaultHandling(EC_COMPLETE);
  return std::string();
}

std::string CHostGraph::Connect(const CHostSink::Options& sinkOptions) {
  std::string err = CreateGraph();
  if (!err.empty()) return err;
  HRESULT hrSink = S_OK;
  m_pSink.Attach(CHostSink::Create(sinkOptions, &hrSink));
  HRESULT hr = S_OK;
  // The order matters: a sink that failed to be created never reaches AddFilter, and both pins'
  // filters must be in the graph before ConnectDirect. The null media type leaves the type to the
  // two pins.
  if (FAILED(hrSink) || FAILED(hr = m_pGraph->AddFilter(m_pSink.Get(), L"sink")) ||
      FAILED(hr = m_pGraph->ConnectDirect(m_pOut.Get(), m_pSink->InputPin(), nullptr))) {
    return "cannot connect the graph: " + HResultText(FAILED(hrSink) ? hrSink : hr);
  }
  return TakeControls(true);
}

std::string CHostGraph::Render(std::vector<std::wstring>* pChain) {
  std::string err = CreateGraph();
  if (!err.empty()) return err;
  // The result is judged only after the walk below, so that pChain is filled on failure too.
  const HRESULT hr = m_pGraph->Render(m_pOut.Get());
  // The chain: each filter's first output pin that is connected leads to the next.
  CInterfacePtr<IBaseFilter> pFilter(m_pSource.Get());
  // Ends at a filter with no connected output, such as a renderer, or after 32 filters.
  for (int i = 0; pFilter && i < 32; ++i) {
    FILTER_INFO info = {};
    if (SUCCEEDED(pFilter->QueryFilterInfo(&info))) {
      pChain->push_back(info.achName);
      // QueryFilterInfo adds a reference to the graph it reports, which would leak without this.
      if (info.pGraph) info.pGraph->Release();
    }
    CInterfacePtr<IBaseFilter> pNext;
    CInterfacePtr<IEnumPins> pPins;
    if (FAILED(pFilter->EnumPins(pPins.Receive()))) break;
    CInterfacePtr<IPin> pPin;
    while (!pNext && pPins->Next(1, pPin.Receive(), nullptr) == S_OK) {
      PIN_DIRECTION dir = PINDIR_INPUT;
      CInterfacePtr<IPin> pPeer;
      PIN_INFO peer = {};
      if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
          SUCCEEDED(pPin->ConnectedTo(pPeer.Receive())) && SUCCEEDED(pPeer->QueryPinInfo(&peer))) {
        // QueryPinInfo has already added a reference to peer.pFilter; pNext takes it over.
        pNext.Attach(peer.pFilter);
      }
      pPin.Reset();
    }
    pFilter = std::move(pNext);
  }
  if (hr == VFW_E_CANNOT_RENDER) {
    return "Render on the filter's pin failed: " + HResultText(hr) +
           ": no decoder and renderer for the pin's media type, in the graph or registered with "
           "the filter mapper";
  }
  if (FAILED(hr)) return "Render on the filter's pin failed: " + HResultText(hr);
  return TakeControls(false);
}

HRESULT CHostGraph::NextEvent(DWORD dwMilliseconds, LONG* plCode, LONG_PTR* plParam1,
                              LONG_PTR* plParam2) {
  // Both parameters are kept locally because FreeEventParams needs them even when the caller
  // passes NULL.
  LONG_PTR p1 = 0, p2 = 0;
  const HRESULT hr = m_pEvents->GetEvent(plCode, &p1, &p2, static_cast<LONG>(dwMilliseconds));
  if (hr != S_OK) return hr;
  m_pEvents->FreeEventParams(*plCode, p1, p2);  // the codes we read carry no allocations
  if (plParam1) *plParam1 = p1;
  if (plParam2) *plParam2 = p2;
  return hr;
}

const char* EventName(LONG lCode) {
  switch (lCode) {
    case EC_COMPLETE:
      return "EC_COMPLETE";
    case EC_USERABORT:
      return "EC_USERABORT";
    case EC_ERRORABORT:
      return "EC_ERRORABORT";
    case EC_STREAM_ERROR_STOPPED:
      return "EC_STREAM_ERROR_STOPPED";
    case EC_STREAM_ERROR_STILLPLAYING:
      return "EC_STREAM_ERROR_STILLPLAYING";
    case EC_CLOCK_CHANGED:
      return "EC_CLOCK_CHANGED";
    case EC_PAUSED:
      return "EC_PAUSED";
    case EC_ZEL_WAITING:
      return "EC_ZEL_WAITING";
    case EC_ZEL_DATA_RESUMED:
      return "EC_ZEL_DATA_RESUMED";
    default:
      return nullptr;
  }
}

std::string EventText(LONG lCode, LONG_PTR lParam1, LONG_PTR lParam2) {
  const char* pszName = EventName(lCode);
  // Both codes must stay in EventName: a null name cannot become a std::string.
  if (lCode == EC_ZEL_WAITING || lCode == EC_ZEL_DATA_RESUMED)
    return std::string(pszName) + " (offset " + std::to_string(lParam1) + ")";
  if (lCode == EC_ERRORABORT || lCode == EC_STREAM_ERROR_STOPPED ||
      lCode == EC_STREAM_ERROR_STILLPLAYING)
    return std::string(pszName) + " (" + HResultText(static_cast<HRESULT>(lParam1)) + ")";
  if (pszName) return pszName;
  char text[64];
  std::snprintf(text, sizeof(text), "event 0x%lX (%lld, %lld)", static_cast<unsigned long>(lCode),
                static_cast<long long>(lParam1), static_cast<long long>(lParam2));
  return text;
}

HRESULT CHostGraph::WaitForEnd(DWORD dwMilliseconds, LONG* plCode) {
  // With 0 milliseconds the loop returns E_ABORT without taking an event.
  const ULONGLONG ullEnd = GetTickCount64() + dwMilliseconds;
  for (;;) {
    const ULONGLONG ullNow = GetTickCount64();
    if (ullNow >= ullEnd) return E_ABORT;
    LONG lCode = 0;
    // Waits for what is left of the whole time: of 500 ms with 200 gone, 301. A time-out goes back
    // to the deadline test, which alone gives up.
    if (NextEvent(static_cast<DWORD>(ullEnd - ullNow) + 1, &lCode) != S_OK) continue;
    if (plCode) *plCode = lCode;
    if (lCode == EC_COMPLETE) return S_OK;
    // Other codes, EC_STREAM_ERROR_STOPPED among them, are consumed and the wait goes on; after
    // E_ABORT *plCode holds the last one taken, if any.
    if (lCode == EC_ERRORABORT || lCode == EC_USERABORT) return S_FALSE;
  }
}
