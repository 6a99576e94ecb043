// Rules our graph keeps from the published documentation where the platform's graph under Wine
// does not: an EC_ERRORABORT or EC_USERABORT also ends WaitForCompletion, a new playback starts
// from a clean completion state, and pointer arguments are checked. Native only.
#include "../GraphFixture.h"

using namespace graphtest;

namespace {

TEST_F(FilterGraphTest, AnAbortEndsWaitForCompletion) {
  for (LONG abort : {EC_ERRORABORT, EC_USERABORT}) {
    SCOPED_TRACE(abort);
    probe::ProbeFilter* src = Add(abort == EC_ERRORABORT ? "srcE" : "srcU", Source());
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_EQ(S_OK, EventSink()->Notify(abort, E_FAIL, 0));
    LONG code = 0;
    EXPECT_EQ(S_OK, events_->WaitForCompletion(kPromptMs, &code));
    EXPECT_EQ(abort, code);
    Event e;
    ASSERT_EQ(S_OK, NextEvent(&e)) << "the queue is left as it was";
    EXPECT_EQ(abort, e.code);
    ASSERT_EQ(S_OK, control_->Stop());
    ASSERT_EQ(S_OK, graph_->RemoveFilter(src));
  }
}

TEST_F(FilterGraphTest, StoppingStartsANewPlayback) {
  probe::ProbeFilter* src = Add("src", Source());
  probe::ProbeFilter* sink = Add("sink", Renderer());
  Link(src, sink);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_EQ(S_OK, Notify(EC_COMPLETE, S_OK, sink));
  LONG code = 0;
  ASSERT_EQ(S_OK, events_->WaitForCompletion(0, &code));
  ASSERT_EQ(S_OK, control_->Stop());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(E_ABORT, events_->WaitForCompletion(0, &code));
  ASSERT_EQ(S_OK, Notify(EC_COMPLETE, E_FAIL, sink));
  ASSERT_EQ(S_OK, events_->WaitForCompletion(kPromptMs, &code));
  Event e;
  ASSERT_EQ(S_OK, NextEvent(&e));  // the first playback's
  ASSERT_EQ(S_OK, NextEvent(&e));
  EXPECT_EQ(EC_COMPLETE, e.code);
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(e.p1)) << "the failure status is forwarded";
}

TEST_F(FilterGraphTest, PointerArgumentsAreChecked) {
  LONG code = 0;
  LONG_PTR p = 0;
  EXPECT_EQ(E_POINTER, events_->GetEvent(nullptr, &p, &p, 0));
  EXPECT_EQ(E_POINTER, events_->GetEvent(&code, nullptr, &p, 0));
  EXPECT_EQ(E_POINTER, events_->WaitForCompletion(0, nullptr));
  EXPECT_EQ(E_POINTER, events_->GetEventHandle(nullptr));
  EXPECT_EQ(E_POINTER, events_->GetNotifyFlags(nullptr));
  EXPECT_EQ(E_POINTER, graph_->EnumFilters(nullptr));
  EXPECT_EQ(E_POINTER, graph_->FindFilterByName(nullptr, nullptr));
  EXPECT_EQ(E_POINTER, graph_->RemoveFilter(nullptr));
  EXPECT_EQ(E_POINTER, graph_->ConnectDirect(nullptr, nullptr, nullptr));
  EXPECT_EQ(E_POINTER, graph_->Disconnect(nullptr));
}

// A pin of a filter outside the graph cannot be connected through it.
TEST_F(FilterGraphTest, ConnectDirectNeedsBothFiltersInTheGraph) {
  probe::ProbeFilter* src = Add("src", Source());
  ProbeRef outside = MakeProbe("outside", &log_, Sink());
  EXPECT_EQ(VFW_E_NOT_IN_GRAPH, graph_->ConnectDirect(src->Output(0), outside->Input(0), nullptr));
  CInterfacePtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, src->Output(0)->ConnectedTo(peer.Receive()));
}

TEST_F(FilterGraphTest, AFilterIsAddedOnlyOnce) {
  probe::ProbeFilter* src = Add("src", Source());
  EXPECT_EQ(E_INVALIDARG, graph_->AddFilter(src, L"again"));
}

}  // namespace
