// Rules our graph keeps from the published documentation where the platform's graph under Wine
// does not: an EC_ERRORABORT or EC_USERABORT also ends WaitForCompletion, a new playback starts
// from a clean completion state, and pointer arguments are checked. Native only.
#include "../GraphFixture.h"
#include "TestHResult.h"

using namespace graphtest;

namespace {

TEST_F(FilterGraphTest, AnAbortEndsWaitForCompletion) {
  for (LONG abort : {EC_ERRORABORT, EC_USERABORT}) {
    SCOPED_TRACE(abort);
    probe::CProbeFilter* src = Add(abort == EC_ERRORABORT ? "srcE" : "srcU", Source());
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_HR(S_OK, EventSink()->Notify(abort, E_FAIL, 0));
    LONG code = 0;
    EXPECT_HR(S_OK, m_pEvents->WaitForCompletion(kPromptMs, &code));
    EXPECT_EQ(abort, code);
    Event e;
    ASSERT_HR(S_OK, NextEvent(&e)) << "the queue is left as it was";
    EXPECT_EQ(abort, e.code);
    ASSERT_HR(S_OK, m_pControl->Stop());
    ASSERT_HR(S_OK, m_pGraph->RemoveFilter(src));
  }
}

TEST_F(FilterGraphTest, StoppingStartsANewPlayback) {
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Renderer());
  Link(src, sink);
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sink));
  LONG code = 0;
  ASSERT_HR(S_OK, m_pEvents->WaitForCompletion(0, &code));
  ASSERT_HR(S_OK, m_pControl->Stop());
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  EXPECT_HR(E_ABORT, m_pEvents->WaitForCompletion(0, &code));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, E_FAIL, sink));
  ASSERT_HR(S_OK, m_pEvents->WaitForCompletion(kPromptMs, &code));
  // The first playback's EC_COMPLETE, never taken, went when the graph ran again.
  Event e;
  ASSERT_HR(S_OK, NextEvent(&e));
  EXPECT_EQ(EC_COMPLETE, e.code);
  EXPECT_HR(E_FAIL, static_cast<HRESULT>(e.p1)) << "the failure status is forwarded";
  EXPECT_HR(E_ABORT, NextEvent(&e));
}

TEST_F(FilterGraphTest, PointerArgumentsAreChecked) {
  LONG code = 0;
  LONG_PTR p = 0;
  EXPECT_HR(E_POINTER, m_pEvents->GetEvent(nullptr, &p, &p, 0));
  EXPECT_HR(E_POINTER, m_pEvents->GetEvent(&code, nullptr, &p, 0));
  EXPECT_HR(E_POINTER, m_pEvents->WaitForCompletion(0, nullptr));
  EXPECT_HR(E_POINTER, m_pEvents->GetEventHandle(nullptr));
  EXPECT_HR(E_POINTER, m_pEvents->GetNotifyFlags(nullptr));
  EXPECT_HR(E_POINTER, m_pGraph->EnumFilters(nullptr));
  EXPECT_HR(E_POINTER, m_pGraph->FindFilterByName(nullptr, nullptr));
  EXPECT_HR(E_POINTER, m_pGraph->RemoveFilter(nullptr));
  EXPECT_HR(E_POINTER, m_pGraph->ConnectDirect(nullptr, nullptr, nullptr));
  EXPECT_HR(E_POINTER, m_pGraph->Disconnect(nullptr));
}

// A pin of a filter outside the graph cannot be connected through it.
TEST_F(FilterGraphTest, ConnectDirectNeedsBothFiltersInTheGraph) {
  probe::CProbeFilter* src = Add("src", Source());
  ProbeRef outside = MakeProbe("outside", &m_log, Sink());
  EXPECT_HR(VFW_E_NOT_IN_GRAPH,
            m_pGraph->ConnectDirect(src->Output(0), outside->Input(0), nullptr));
  CInterfacePtr<IPin> peer;
  EXPECT_HR(VFW_E_NOT_CONNECTED, src->Output(0)->ConnectedTo(peer.Receive()));
}

TEST_F(FilterGraphTest, AFilterIsAddedOnlyOnce) {
  probe::CProbeFilter* src = Add("src", Source());
  EXPECT_HR(E_INVALIDARG, m_pGraph->AddFilter(src, L"again"));
}

}  // namespace
