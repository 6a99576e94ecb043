// The fixture of the filter graph tests: a graph created through CoCreateInstance (ours natively,
// the platform's under Windows), probe filters added and linked through it, and the event sink
// filters would reach. At teardown every probe must be back to the one reference the test holds.
#pragma once

#include "ProbeFilter.h"
#include "RuntimeTestUtil.h"

#include <string>
#include <vector>

namespace graphtest {

using probe::CallLog;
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
    ASSERT_EQ(S_OK, Create(CLSID_FilterGraph, IID_IGraphBuilder, &graph_));
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()));
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaEventEx, events_.ReceiveVoid()));
  }
  void TearDown() override {
    if (control_) control_->Stop();
    control_.Reset();
    events_.Reset();
    graph_.Reset();
    // The graph let go of every filter it held, and its pins' connections with it.
    for (auto& f : probes_) EXPECT_EQ(1u, f->RefCount()) << f->Tag();
    probes_.clear();
    rt::ComTest::TearDown();
  }

  probe::ProbeFilter* Add(const std::string& tag, const ProbeOptions& options,
                          const wchar_t* name = nullptr) {
    probes_.push_back(MakeProbe(tag, &log_, options));
    probe::ProbeFilter* f = probes_.back().get();
    std::wstring wide(tag.begin(), tag.end());
    EXPECT_EQ(S_OK, graph_->AddFilter(f, name ? name : wide.c_str()));
    return f;
  }
  void Link(probe::ProbeFilter* from, probe::ProbeFilter* to) {
    ASSERT_EQ(S_OK, graph_->ConnectDirect(from->Output(0), to->Input(0), nullptr));
  }
  CInterfacePtr<IMediaEventSink> EventSink() {
    CInterfacePtr<IMediaEventSink> sink;
    EXPECT_EQ(S_OK, graph_->QueryInterface(IID_IMediaEventSink, sink.ReceiveVoid()));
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
      HRESULT hr = events_->GetEvent(&e->code, &e->p1, &e->p2, ms);
      if (hr != S_OK) return hr;
      events_->FreeEventParams(e->code, e->p1, e->p2);
      if (e->code != EC_CLOCK_CHANGED) return S_OK;
    }
  }
  bool EventHandleSet() {
    OAEVENT h = 0;
    EXPECT_EQ(S_OK, events_->GetEventHandle(&h));
    return WaitForSingleObject(reinterpret_cast<HANDLE>(h), 0) == WAIT_OBJECT_0;
  }

  CallLog log_;
  std::vector<ProbeRef> probes_;
  CInterfacePtr<IGraphBuilder> graph_;
  CInterfacePtr<IMediaControl> control_;
  CInterfacePtr<IMediaEventEx> events_;
};

}  // namespace graphtest
