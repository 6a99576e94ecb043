// The fixture of the filter graph tests: a graph created through CoCreateInstance (ours natively,
// the platform's under Windows), probe filters added and linked through it, and the event sink
// filters would reach. At teardown every probe must be back to the one reference the test holds.
#pragma once

#include "ProbeFilter.h"
#include "RuntimeTestUtil.h"

#include <string>
#include <vector>
#include "TestHResult.h"

namespace graphtest {

using probe::CCallLog;
using probe::MakeProbe;
using probe::ProbeOptions;
using probe::ProbeRef;

inline constexpr LONG kPromptMs = 10000;  // "arrives promptly" bound, generous on purpose

inline ProbeOptions Source() { return ProbeOptions{0, 1, S_OK, S_OK, -1}; }
inline ProbeOptions Middle() { return ProbeOptions{1, 1, S_OK, S_OK, -1}; }
inline ProbeOptions Sink() { return ProbeOptions{1, 0, S_OK, S_OK, -1}; }
// A sink that tells the graph it renders, so the graph expects an EC_COMPLETE for its stream.
inline ProbeOptions Renderer() {
  return ProbeOptions{1, 0, S_OK, S_OK, AM_FILTER_MISC_FLAGS_IS_RENDERER};
}

class FilterGraphTest : public rt::ComTest {
 protected:
  void SetUp() override {
    rt::ComTest::SetUp();
    ASSERT_HR(S_OK, Create(CLSID_FilterGraph, IID_IGraphBuilder, &m_pGraph));
    ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.ReceiveVoid()));
    ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IMediaEventEx, m_pEvents.ReceiveVoid()));
  }
  void TearDown() override {
    if (m_pControl) m_pControl->Stop();
    m_pControl.Reset();
    m_pEvents.Reset();
    m_pGraph.Reset();
    // The graph let go of every filter it held, and its pins' connections with it.
    for (auto& f : m_probes) EXPECT_EQ(1u, f->RefCount()) << f->Tag();
    m_probes.clear();
    rt::ComTest::TearDown();
  }

  probe::CProbeFilter* Add(const std::string& tag, const ProbeOptions& options,
                           const wchar_t* name = nullptr) {
    m_probes.push_back(MakeProbe(tag, &m_log, options));
    probe::CProbeFilter* f = m_probes.back().get();
    std::wstring wide(tag.begin(), tag.end());
    EXPECT_HR(S_OK, m_pGraph->AddFilter(f, name ? name : wide.c_str()));
    return f;
  }
  void Link(probe::CProbeFilter* from, probe::CProbeFilter* to) {
    ASSERT_HR(S_OK, m_pGraph->ConnectDirect(from->Output(0), to->Input(0), nullptr));
  }
  CInterfacePtr<IMediaEventSink> EventSink() {
    CInterfacePtr<IMediaEventSink> sink;
    EXPECT_HR(S_OK, m_pGraph->QueryInterface(IID_IMediaEventSink, sink.ReceiveVoid()));
    return sink;
  }
  HRESULT Notify(LONG code, LONG_PTR p1, IBaseFilter* filter) {
    return EventSink()->Notify(code, p1, reinterpret_cast<LONG_PTR>(filter));
  }
  struct Event {
    LONG code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
  };
  // The next queued event other than EC_CLOCK_CHANGED, which a graph may queue when it first
  // hands out its clock; E_ABORT when none arrives within ms.
  HRESULT NextEvent(Event* e, LONG ms = 0) {
    for (;;) {
      HRESULT hr = m_pEvents->GetEvent(&e->code, &e->p1, &e->p2, ms);
      if (hr != S_OK) return hr;
      m_pEvents->FreeEventParams(e->code, e->p1, e->p2);
      if (e->code != EC_CLOCK_CHANGED) return S_OK;
    }
  }
  bool EventHandleSet() {
    OAEVENT h = 0;
    EXPECT_HR(S_OK, m_pEvents->GetEventHandle(&h));
    return WaitForSingleObject(reinterpret_cast<HANDLE>(h), 0) == WAIT_OBJECT_0;
  }

  CCallLog m_log;
  std::vector<ProbeRef> m_probes;
  CInterfacePtr<IGraphBuilder> m_pGraph;
  CInterfacePtr<IMediaControl> m_pControl;
  CInterfacePtr<IMediaEventEx> m_pEvents;
};

}  // namespace graphtest
