// CHostGraph: the source filter, the host sink and the filter graph around them, built the way
// a host builds them: take the filter, Load a file, add both filters to a CLSID_FilterGraph,
// connect the source's pin straight to the sink, and drive the graph through IMediaControl and
// IMediaEventEx (EC_COMPLETE taken as the source sends it, not after the graph's renderers).
// Each step returns an empty string or what failed, with the HRESULT, in the words zelplay
// prints. The destructor stops the graph and releases everything, the graph first.
//
// One thread builds and drives the graph; Sink() and SignalEndOfWriting() may be used from
// others while it runs.
#pragma once

#include <string>
#include <vector>

#include "HostSink.h"
#include "Owners.h"
#include "ZelPushSource.h"

// The name of an event code a host of the filter sees ("EC_COMPLETE", "EC_ZEL_WAITING"); NULL
// for another code.
const char* EventName(LONG lCode);
// The event in words with its parameters: "EC_ZEL_WAITING (offset 65536)", "EC_ERRORABORT
// (file not found (0x80070002))", "event 0x53 (1, 0)".
std::string EventText(LONG lCode, LONG_PTR lParam1, LONG_PTR lParam2);

class CHostGraph {
 public:
  CHostGraph() = default;
  ~CHostGraph();
  CHostGraph(const CHostGraph&) = delete;
  CHostGraph& operator=(const CHostGraph&) = delete;

  // Takes a reference on the filter and queries its IFileSourceFilter and IZelSourceControl.
  std::string SetSource(IBaseFilter* pSource);
  // IFileSourceFilter::Load of the file (nothing else, so a caller may time it).
  std::string Load(const std::wstring& path);
  // IZelFollowControl::SetFollowMode.
  std::string SetFollowMode(DWORD dwFlags);
  // Creates the graph and the sink, adds both filters and connects them.
  std::string Connect(const CHostSink::Options& sinkOptions);
  // Instead of Connect: creates the graph, adds the source and lets the graph build the rest
  // with IGraphBuilder::Render on its pin (the platform's decoders and renderers; no sink).
  // EC_COMPLETE then comes once every renderer has finished. *pChain: the filters from the
  // source down the first connected output pin of each, by their names in the graph, also when
  // Render failed (what it left).
  std::string Render(std::vector<std::wstring>* pChain);

  HRESULT Run() { return m_pMediaControl->Run(); }
  HRESULT Stop() { return m_pMediaControl ? m_pMediaControl->Stop() : S_OK; }
  HRESULT SignalEndOfWriting() { return m_pControl->SignalEndOfWriting(); }
  // Takes the next event within the time: S_OK with its code (and its parameters when asked
  // for), else the time-out's result.
  HRESULT NextEvent(DWORD dwMilliseconds, LONG* plCode, LONG_PTR* plParam1 = nullptr,
                    LONG_PTR* plParam2 = nullptr);
  // Takes events until EC_COMPLETE (S_OK), an abort (its event code in *plCode, S_FALSE) or
  // the time-out (E_ABORT).
  HRESULT WaitForEnd(DWORD dwMilliseconds, LONG* plCode = nullptr);

  IBaseFilter* Source() const { return m_pSource.Get(); }
  // The source pin's IMediaSeeking once connected (NULL if it has none).
  IMediaSeeking* Seeking() const { return m_pSeeking.Get(); }
  IZelSourceControl* Control() const { return m_pControl.Get(); }
  CHostSink* Sink() const { return m_pSink.Get(); }

 private:
  // The graph with the source added, and the source's pin.
  std::string CreateGraph();
  // The graph's control and event interfaces and the pin's seeking; with bSourceComplete the
  // source's own EC_COMPLETE is taken as it comes.
  std::string TakeControls(bool bSourceComplete);

  // Released in the reverse order: the pin and the graph's interfaces, the graph (which lets go
  // of both filters), the sink, then the source's interfaces.
  CInterfacePtr<IBaseFilter> m_pSource;
  CInterfacePtr<IFileSourceFilter> m_pFileSource;
  CInterfacePtr<IZelSourceControl> m_pControl;
  CInterfacePtr<CHostSink> m_pSink;
  CInterfacePtr<IGraphBuilder> m_pGraph;
  CInterfacePtr<IMediaControl> m_pMediaControl;
  CInterfacePtr<IMediaEventEx> m_pEvents;
  CInterfacePtr<IPin> m_pOut;
  CInterfacePtr<IMediaSeeking> m_pSeeking;
};
