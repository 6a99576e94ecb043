// Helpers to run filters in a filter graph through its published interfaces: COM for the
// calling thread, a graph (CLSID_FilterGraph) with IGraphBuilder, IMediaControl and IMediaEvent,
// direct pin connection, state changes, and waiting for events. The same code drives the real
// graph under Wine and our native one.
#pragma once

#include "ZelPlatform.h"
#include "Owners.h"

#include <string>
#include <vector>

// COM for the calling thread (multithreaded apartment) for the lifetime of the object.
class CComInit {
 public:
  CComInit() : m_hr(CoInitializeEx(NULL, COINIT_MULTITHREADED)) {}
  ~CComInit() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CComInit(const CComInit&) = delete;
  CComInit& operator=(const CComInit&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// The first pin of a filter with the given direction, with one reference; NULL if none.
IPin* FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION dir);

// Reference count of an object as seen through AddRef/Release.
ULONG RefCountOf(IUnknown* pUnk);

// The names the graph's filters were given, in the graph's order.
std::vector<std::wstring> FilterNamesOf(IFilterGraph* pGraph);

class CTestGraph {
 public:
  CTestGraph() = default;
  // Stops the graph and releases it (which releases the filters it holds).
  ~CTestGraph();
  CTestGraph(const CTestGraph&) = delete;
  CTestGraph& operator=(const CTestGraph&) = delete;

  // Creates the graph and queries its control and event interfaces.
  HRESULT Create();
  HRESULT Add(IBaseFilter* pFilter, LPCWSTR pName);
  HRESULT ConnectDirect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt = NULL);
  // Connects the first output pin of pUpstream to the first input pin of pDownstream.
  HRESULT ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                         const AM_MEDIA_TYPE* pmt = NULL);
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  // IMediaControl::GetState with a timeout.
  HRESULT GetState(LONG msTimeout, OAFilterState* pState);
  // Events of this code reach GetEvent as the filters sent them.
  HRESULT CancelDefaultHandling(LONG lEvCode);
  // IMediaEvent::WaitForCompletion.
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode);
  // Takes events until one with the code arrives (its parameters returned) or msTimeout passes.
  bool WaitForEvent(LONG lEvCode, DWORD msTimeout, LONG_PTR* pParam1 = NULL,
                    LONG_PTR* pParam2 = NULL);
  // Takes every queued event without waiting; returns how many had the code.
  int DrainEvents(LONG lEvCode);
  // Releases the graph now (as the destructor does).
  void Release();

  IGraphBuilder* Builder() { return m_pGraph.Get(); }
  IMediaEvent* Events() { return m_pEvent.Get(); }

 private:
  CInterfacePtr<IGraphBuilder> m_pGraph;
  CInterfacePtr<IMediaControl> m_pControl;
  CInterfacePtr<IMediaEvent> m_pEvent;
};
