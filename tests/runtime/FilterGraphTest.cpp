// Conformance of CLSID_FilterGraph with hand-written probe filters: the same cases run on our
// native graph and, under Windows, on the platform's own. Order: interfaces, adding and naming
// filters, enumeration, removal and references, connection, state changes, events.
#include "GraphFixture.h"

#include <chrono>
#include <set>
#include <thread>
#include "TestHResult.h"

using namespace graphtest;

namespace {

// --- interfaces ---------------------------------------------------------------------------------

TEST_F(FilterGraphTest, ExposesTheGraphInterfacesOnOneIdentity) {
  // COM identity can be judged only on pointers obtained through IID_IUnknown. Pointers to two
  // different interfaces of one object may differ, so each interface is asked for its IUnknown and
  // that is compared.
  const IID* iids[] = {&IID_IFilterGraph, &IID_IGraphBuilder, &IID_IMediaControl,
                       &IID_IMediaEvent,  &IID_IMediaEventEx, &IID_IMediaEventSink};
  CInterfacePtr<IUnknown> identity;
  ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IUnknown, identity.ReceiveVoid()));
  for (const IID* iid : iids) {
    CInterfacePtr<IUnknown> itf;
    ASSERT_HR(S_OK, m_pGraph->QueryInterface(*iid, itf.ReceiveVoid()));
    CInterfacePtr<IUnknown> back;
    ASSERT_HR(S_OK, itf->QueryInterface(IID_IUnknown, back.ReceiveVoid()));
    EXPECT_EQ(identity.Get(), back.Get());
  }
}

// --- adding and naming
// ----------------------------------------------------------------------------

TEST_F(FilterGraphTest, AddFilterJoinsTheFilterToTheGraphUnderItsName) {
  // Add itself expects S_OK from AddFilter. The graph pointer the filter received may be for
  // another interface than m_pGraph, so both are brought to IUnknown before they are compared.
  probe::CProbeFilter* f = Add("src", Source(), L"My Source");
  EXPECT_EQ(L"My Source", f->Name());
  ASSERT_NE(nullptr, f->Graph());
  CInterfacePtr<IUnknown> fromFilter;
  CInterfacePtr<IUnknown> fromGraph;
  ASSERT_HR(S_OK, f->Graph()->QueryInterface(IID_IUnknown, fromFilter.ReceiveVoid()));
  ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IUnknown, fromGraph.ReceiveVoid()));
  EXPECT_EQ(fromGraph.Get(), fromFilter.Get());
  EXPECT_GT(f->RefCount(), 1u) << "the graph holds a reference";
  EXPECT_HR(E_POINTER, m_pGraph->AddFilter(nullptr, L"x"));
}

TEST_F(FilterGraphTest, ATakenNameIsMadeUnique) {
  probe::CProbeFilter* first = Add("a", Source(), L"Same");
  // Add cannot be used for the second filter, because it expects exactly S_OK. The probe still
  // goes into m_probes, which keeps it alive and lets TearDown check its reference count.
  m_probes.push_back(MakeProbe("b", &m_log, Source()));
  probe::CProbeFilter* second = m_probes.back().get();
  // VFW_S_DUPLICATE_NAME is a success code: the filter has joined, under a changed name. How that
  // name is formed is left open; it must only be non-empty, differ from the taken one and lead
  // back to this filter.
  EXPECT_HR(VFW_S_DUPLICATE_NAME, m_pGraph->AddFilter(second, L"Same"));
  EXPECT_NE(L"Same", second->Name());
  EXPECT_FALSE(second->Name().empty());

  CInterfacePtr<IBaseFilter> found;
  ASSERT_HR(S_OK, m_pGraph->FindFilterByName(L"Same", found.Receive()));
  EXPECT_EQ(static_cast<IBaseFilter*>(first), found.Get());
  ASSERT_HR(S_OK, m_pGraph->FindFilterByName(second->Name().c_str(), found.Receive()));
  EXPECT_EQ(static_cast<IBaseFilter*>(second), found.Get());
}

TEST_F(FilterGraphTest, ANullNameIsGenerated) {
  // Add would replace a null name by the widened tag, so the probe is made and added by hand to
  // let the null reach AddFilter.
  m_probes.push_back(MakeProbe("anon", &m_log, Source()));
  probe::CProbeFilter* f = m_probes.back().get();
  EXPECT_HR(S_OK, m_pGraph->AddFilter(f, nullptr));
  ASSERT_FALSE(f->Name().empty());
  CInterfacePtr<IBaseFilter> found;
  ASSERT_HR(S_OK, m_pGraph->FindFilterByName(f->Name().c_str(), found.Receive()));
  EXPECT_EQ(static_cast<IBaseFilter*>(f), found.Get());
}

TEST_F(FilterGraphTest, FindFilterByNameMissesUnknownNames) {
  Add("src", Source(), L"Present");
  // The pointer starts as rt::Garbage instead of null, so the check below passes only if the
  // failing call itself wrote null to it.
  IBaseFilter* found = rt::Garbage<IBaseFilter>();
  EXPECT_HR(VFW_E_NOT_FOUND, m_pGraph->FindFilterByName(L"Absent", &found));
  EXPECT_EQ(nullptr, found);
  EXPECT_HR(E_POINTER, m_pGraph->FindFilterByName(L"Present", nullptr));
}

// --- enumeration --------------------------------------------------------------------------------

TEST_F(FilterGraphTest, EnumFiltersYieldsEachFilterOnce) {
  // Sets are compared, so the test asks for the right filters and says nothing about the order in
  // which they are enumerated.
  std::set<IBaseFilter*> added = {Add("a", Source()), Add("b", Middle()), Add("c", Sink())};
  CInterfacePtr<IEnumFilters> e;
  ASSERT_HR(S_OK, m_pGraph->EnumFilters(e.Receive()));

  // Four slots for three filters: Next must deliver the three it has and still answer S_FALSE. The
  // 99 in fetched shows that the count is really written.
  IBaseFilter* got[4] = {};
  ULONG fetched = 99;
  EXPECT_HR(S_FALSE, e->Next(4, got, &fetched)) << "fewer left than asked";
  ASSERT_EQ(3u, fetched);
  std::set<IBaseFilter*> seen(got, got + 3);
  // Next hands out one reference with each filter. Without these releases the reference counts
  // would not be back to 1 at teardown. The set still compares correctly, since it holds addresses
  // only and m_probes keeps the filters alive.
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(added, seen);

  EXPECT_HR(S_FALSE, e->Next(1, got, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(S_OK, e->Reset());
  // After Reset the position is 0 of 3. The first Skip(2) moves to 2, leaving one filter, so the
  // second Skip(2) cannot pass two and reports S_FALSE.
  EXPECT_HR(S_OK, e->Skip(2));
  EXPECT_HR(S_FALSE, e->Skip(2));
}

TEST_F(FilterGraphTest, ACloneContinuesFromTheSamePlace) {
  Add("a", Source());
  Add("b", Sink());
  CInterfacePtr<IEnumFilters> e;
  ASSERT_HR(S_OK, m_pGraph->EnumFilters(e.Receive()));
  IBaseFilter* first = nullptr;
  // With a single filter asked for, the fetched count may be null; the return value alone tells
  // whether one came.
  ASSERT_HR(S_OK, e->Next(1, &first, nullptr));
  CInterfacePtr<IEnumFilters> clone;
  // The clone is made after one filter has been taken. Both enumerators must then give the second
  // filter: a equal to b shows the shared position, and a different from first shows that the
  // clone did not start over.
  ASSERT_HR(S_OK, e->Clone(clone.Receive()));
  IBaseFilter* a = nullptr;
  IBaseFilter* b = nullptr;
  ASSERT_HR(S_OK, e->Next(1, &a, nullptr));
  ASSERT_HR(S_OK, clone->Next(1, &b, nullptr));
  EXPECT_EQ(a, b);
  EXPECT_NE(first, a);
  // a and b are the same filter, yet each came with its own reference, so all three pointers need
  // a Release.
  first->Release();
  a->Release();
  b->Release();
}

TEST_F(FilterGraphTest, AnEnumeratorFallsOutOfSyncWhenTheGraphChanges) {
  Add("a", Source());
  CInterfacePtr<IEnumFilters> e;
  ASSERT_HR(S_OK, m_pGraph->EnumFilters(e.Receive()));
  // Adding a filter after the enumerator was created makes it stale. Next must refuse rather than
  // serve a list that no longer matches the graph.
  Add("b", Sink());
  IBaseFilter* got[2] = {};
  ULONG fetched = 0;
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Next(2, got, &fetched));
  // Reset brings the enumerator up to date with the changed graph. It then yields both filters,
  // and S_OK because two were asked for and two were there.
  ASSERT_HR(S_OK, e->Reset());
  EXPECT_HR(S_OK, e->Next(2, got, &fetched));
  ASSERT_EQ(2u, fetched);
  got[0]->Release();
  got[1]->Release();
}

// --- removal and references
// -----------------------------------------------------------------------

TEST_F(FilterGraphTest, RemoveFilterDisconnectsLeavesAndReleases) {
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Sink());
  Link(src, sink);
  // The sink is removed while still connected, so the graph has to break the link itself. The
  // checks below cover both ends: the sink's references are gone, and the source's output pin no
  // longer knows a peer.
  ASSERT_HR(S_OK, m_pGraph->RemoveFilter(sink));
  EXPECT_EQ(nullptr, sink->Graph());
  EXPECT_NE(-1, m_log.IndexOf("sink.Leave"));
  EXPECT_EQ(1u, sink->RefCount()) << "released by the graph and by the source's pin";
  CInterfacePtr<IPin> peer;
  EXPECT_HR(VFW_E_NOT_CONNECTED, src->Output(0)->ConnectedTo(peer.Receive()));
  CInterfacePtr<IBaseFilter> found;
  EXPECT_HR(VFW_E_NOT_FOUND, m_pGraph->FindFilterByName(L"sink", found.Receive()));
  EXPECT_TRUE(FAILED(m_pGraph->RemoveFilter(sink))) << "no longer in the graph";
}

TEST_F(FilterGraphTest, ReleasingTheGraphLetsGoOfConnectedFilters) {
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Sink());
  Link(src, sink);
  // The control and event pointers are references to the same graph object, so the graph goes away
  // only when all three are released. TearDown tests m_pControl before using it and can therefore
  // run after this.
  m_pControl.Reset();
  m_pEvents.Reset();
  m_pGraph.Reset();
  EXPECT_EQ(1u, src->RefCount());
  EXPECT_EQ(1u, sink->RefCount());
  // The leave entries show that the graph told its filters of the parting instead of merely
  // dropping its references.
  EXPECT_NE(-1, m_log.IndexOf("src.Leave"));
  EXPECT_NE(-1, m_log.IndexOf("sink.Leave"));
}

// --- connection ---------------------------------------------------------------------------------

TEST_F(FilterGraphTest, ConnectDirectHandsTheTypeToTheOutputPin) {
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Sink());
  AM_MEDIA_TYPE mt{};
  // A distinct major type is given so that it can be recognised at the output pin:
  // LastConnectMajorType must later report MEDIATYPE_Stream. No format block is set, so there is
  // nothing to free.
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = MEDIASUBTYPE_MPEG1Video;
  mt.formattype = FORMAT_None;
  ASSERT_HR(S_OK, m_pGraph->ConnectDirect(src->Output(0), sink->Input(0), &mt));
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Stream, src->Output(0)->LastConnectMajorType()));
  CInterfacePtr<IPin> peer;
  ASSERT_HR(S_OK, sink->Input(0)->ConnectedTo(peer.Receive()));
  EXPECT_EQ(static_cast<IPin*>(src->Output(0)), peer.Get());

  // The graph's Disconnect breaks one end only. The input pin loses its peer here, and the output
  // pin needs the second call below before the connection is fully gone.
  EXPECT_HR(S_OK, m_pGraph->Disconnect(sink->Input(0)));
  EXPECT_HR(VFW_E_NOT_CONNECTED, sink->Input(0)->ConnectedTo(peer.Receive()));
  EXPECT_HR(S_OK, m_pGraph->Disconnect(src->Output(0)));
}

TEST_F(FilterGraphTest, ReconnectConnectsThePinsAgainWithAFreshNegotiation) {
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Sink());
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  // This first connection leaves MEDIATYPE_Stream as the output pin's last type. Finding GUID_NULL
  // there after Reconnect proves that a second connect took place, and that the old type was not
  // passed on.
  ASSERT_HR(S_OK, m_pGraph->ConnectDirect(src->Output(0), sink->Input(0), &mt));
  // Reconnect is given the input pin, yet the new connection must again start at the output pin,
  // which is where the type is examined below.
  ASSERT_HR(S_OK, m_pGraph->Reconnect(sink->Input(0)));
  CInterfacePtr<IPin> peer;
  ASSERT_HR(S_OK, sink->Input(0)->ConnectedTo(peer.Receive()));
  EXPECT_EQ(static_cast<IPin*>(src->Output(0)), peer.Get());
  EXPECT_TRUE(IsEqualGUID(GUID_NULL, src->Output(0)->LastConnectMajorType()))
      << "the output pin was asked to connect without a type";
}

// --- state changes ------------------------------------------------------------------------------

// For each call, the filters receive it downstream first: sink, then mid, then src.
void ExpectDownstreamFirst(const CCallLog& log, const char* call) {
  // The helper is shared by several tests and calls, so the trace adds the name of the call to a
  // failure message.
  SCOPED_TRACE(call);
  const int sink = log.IndexOf(std::string("sink.") + call);
  const int mid = log.IndexOf(std::string("mid.") + call);
  const int src = log.IndexOf(std::string("src.") + call);
  // A missing entry has index -1, which would pass as earliest. With sink at -1, mid at 3 and src
  // at 5, both comparisons below would hold although the sink was never called, so absence is
  // ruled out first.
  ASSERT_NE(-1, sink);
  ASSERT_NE(-1, mid);
  ASSERT_NE(-1, src);
  EXPECT_LT(sink, mid);
  EXPECT_LT(mid, src);
}

// Puts the chain src, mid, sink into the graph and clears the log, so that the tests can judge the
// order of calls from log positions alone.
class GraphStateTest : public FilterGraphTest {
 protected:
  void SetUp() override {
    FilterGraphTest::SetUp();
    // Added out of stream order, so that insertion order cannot pass for stream order.
    m_pSrc = Add("src", Source());
    m_pSink = Add("sink", Sink());
    m_pMid = Add("mid", Middle());
    Link(m_pSrc, m_pMid);
    Link(m_pMid, m_pSink);
    // Adding and linking are over. From here the log holds just what the test itself sets off.
    m_log.Clear();
  }
  // Waits for a pending transition to finish and demands S_OK, so a graph still in an intermediate
  // state fails here. The -1 is no valid state and shows up if GetState wrote nothing.
  OAFilterState GraphState() {
    OAFilterState fs = -1;
    EXPECT_HR(S_OK, m_pControl->GetState(kPromptMs, &fs));
    return fs;
  }
  probe::CProbeFilter* m_pSrc = nullptr;
  probe::CProbeFilter* m_pMid = nullptr;
  probe::CProbeFilter* m_pSink = nullptr;
};

TEST_F(GraphStateTest, PauseReachesRenderersFirstWithTheClockAlreadySet) {
  ASSERT_HR(S_OK, m_pControl->Pause());
  ExpectDownstreamFirst(m_log, "Pause");
  for (const char* tag : {"src", "mid", "sink"}) {
    SCOPED_TRACE(tag);
    // Each filter is compared with its own Pause entry. As in ExpectDownstreamFirst, -1 must be
    // excluded first, because it would count as earlier than any real position.
    int clock = m_log.IndexOf(std::string(tag) + ".SetSyncSource");
    ASSERT_NE(-1, clock);
    EXPECT_LT(clock, m_log.IndexOf(std::string(tag) + ".Pause"));
  }
  // Null is excluded first, since two filters without a clock would also compare equal.
  ASSERT_NE(nullptr, m_pSrc->Clock());
  EXPECT_EQ(m_pSrc->Clock(), m_pSink->Clock()) << "one clock for the whole graph";
  EXPECT_EQ(State_Paused, GraphState());
}

TEST_F(GraphStateTest, RunFromStoppedPausesEveryFilterFirst) {
  ASSERT_HR(S_OK, m_pControl->Run());
  ExpectDownstreamFirst(m_log, "Pause");
  ExpectDownstreamFirst(m_log, "Run");
  // By the two order checks src is the last filter to pause and sink the first to run. This one
  // comparison therefore places the whole Pause pass before the whole Run pass.
  EXPECT_LT(m_log.IndexOf("src.Pause"), m_log.IndexOf("sink.Run"));
  EXPECT_EQ(State_Running, GraphState());
  EXPECT_EQ(m_pSrc->RunStart(), m_pSink->RunStart()) << "one start time for every filter";
  EXPECT_EQ(m_pSrc->RunStart(), m_pMid->RunStart());

  // The start time is on the graph clock's scale, near its present.
  REFERENCE_TIME now = 0;
  // A reference clock may answer S_FALSE when its time has not moved since the last call, so any
  // success code is accepted.
  ASSERT_TRUE(SUCCEEDED(m_pSrc->Clock()->GetTime(&now)));
  // REFERENCE_TIME counts units of 100 ns, so 100,000,000 of them make 10 seconds. The window
  // reaches to both sides because the start time may lie ahead of the clock, while time also
  // passes between Run and this reading.
  const REFERENCE_TIME tenSeconds = 100000000;
  EXPECT_LT(m_pSrc->RunStart(), now + tenSeconds);
  EXPECT_GT(m_pSrc->RunStart(), now - tenSeconds);
}

TEST_F(GraphStateTest, StopFromRunningPausesThenStopsDownstreamFirst) {
  ASSERT_HR(S_OK, m_pControl->Run());
  // Run from stopped has already logged a Pause for each filter. Without clearing, those entries
  // would stand in for the ones Stop has to cause.
  m_log.Clear();
  ASSERT_HR(S_OK, m_pControl->Stop());
  ExpectDownstreamFirst(m_log, "Pause");
  ExpectDownstreamFirst(m_log, "Stop");
  // src pauses last and sink stops first, so this one comparison puts all pauses before all stops.
  EXPECT_LT(m_log.IndexOf("src.Pause"), m_log.IndexOf("sink.Stop"));
  EXPECT_EQ(State_Stopped, GraphState());
}

TEST_F(GraphStateTest, StartStopCyclesKeepTheOrder) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // Clearing in each cycle keeps the entries of an earlier cycle from satisfying the checks of a
    // later one.
    m_log.Clear();
    ASSERT_HR(S_OK, m_pControl->Run());
    ASSERT_HR(S_OK, m_pControl->Pause());
    // The second Run starts from Paused, the first from Stopped, so a cycle takes both ways into
    // the running state.
    ASSERT_HR(S_OK, m_pControl->Run());
    ASSERT_HR(S_OK, m_pControl->Stop());
    ExpectDownstreamFirst(m_log, "Run");
    ExpectDownstreamFirst(m_log, "Stop");
    EXPECT_EQ(State_Stopped, GraphState());
  }
}

TEST(GraphStateReport, AFilterStillCueingMakesTheGraphIntermediate) {
  // This test does without the fixture and must balance COM itself. S_FALSE, for a thread already
  // initialised, is also a success and also calls for a CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    // The inner block releases all COM objects before CoUninitialize. Locals are destroyed in
    // reverse order, so the graph goes first, then the probes, and last the log that the probes
    // were given a pointer to.
    CCallLog log;
    ProbeOptions slow = Sink();
    // S_FALSE from Pause is how a filter says that its transition has begun but is not complete.
    // getStateResult makes the sink keep saying so when its state is asked.
    slow.pauseResult = S_FALSE;
    slow.getStateResult = VFW_S_STATE_INTERMEDIATE;
    ProbeRef src = MakeProbe("src", &log, Source());
    ProbeRef sink = MakeProbe("sink", &log, slow);
    CInterfacePtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, graph.ReceiveVoid()));
    CInterfacePtr<IMediaControl> control;
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()));
    ASSERT_HR(S_OK, graph->AddFilter(src.get(), L"src"));
    ASSERT_HR(S_OK, graph->AddFilter(sink.get(), L"sink"));
    ASSERT_HR(S_OK, graph->ConnectDirect(src->Output(0), sink->Input(0), nullptr));

    // One unfinished filter is enough: src pauses with S_OK, yet the graph as a whole answers
    // S_FALSE.
    EXPECT_HR(S_FALSE, control->Pause());
    OAFilterState fs = -1;
    // A timeout of 0 asks for the state without waiting. VFW_S_STATE_INTERMEDIATE is a success
    // code, and the state written with it is the one the graph is heading for, State_Paused.
    EXPECT_HR(VFW_S_STATE_INTERMEDIATE, control->GetState(0, &fs));
    EXPECT_EQ(State_Paused, fs);
    EXPECT_HR(E_POINTER, control->GetState(0, nullptr));
    EXPECT_HR(S_OK, control->Stop());
  }
  CoUninitialize();
}

// --- events -------------------------------------------------------------------------------------

TEST_F(FilterGraphTest, GetEventTimesOutOnAnEmptyQueue) {
  LONG code = -1;
  LONG_PTR p1 = -1;
  LONG_PTR p2 = -1;
  EXPECT_HR(E_ABORT, m_pEvents->GetEvent(&code, &p1, &p2, 0));
  EXPECT_FALSE(EventHandleSet());
}

// The handle is set while events wait; once GetEvent has found the queue empty it is reset (our
// graph resets it with the last event already, the platform's under Wine only then).
TEST_F(FilterGraphTest, TheEventHandleIsSetWhileEventsAreQueued) {
  // The two events carry different codes and parameters, so a swapped order or mixed-up parameters
  // would show in the checks below.
  ASSERT_HR(S_OK, EventSink()->Notify(EC_USER + 1, 11, 12));
  ASSERT_HR(S_OK, EventSink()->Notify(EC_USER + 2, 21, 22));
  EXPECT_TRUE(EventHandleSet());

  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  ASSERT_HR(S_OK, m_pEvents->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_USER + 1, code);
  EXPECT_EQ(11, p1);
  EXPECT_EQ(12, p2);
  // An event taken with GetEvent is paired with FreeEventParams, because some event codes carry
  // parameters that own resources. NextEvent in the fixture does this by itself.
  EXPECT_HR(S_OK, m_pEvents->FreeEventParams(code, p1, p2));
  EXPECT_TRUE(EventHandleSet()) << "one event still queued";

  ASSERT_HR(S_OK, m_pEvents->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_USER + 2, code);
  EXPECT_EQ(21, p1);
  EXPECT_EQ(22, p2);
  EXPECT_HR(S_OK, m_pEvents->FreeEventParams(code, p1, p2));
  EXPECT_HR(E_ABORT, m_pEvents->GetEvent(&code, &p1, &p2, 0));
  EXPECT_FALSE(EventHandleSet());
}

TEST_F(FilterGraphTest, ANotificationFromAnotherThreadWakesGetEvent) {
  CInterfacePtr<IMediaEventSink> sink = EventSink();
  std::thread notifier([&] {
    // The delay normally lets GetEvent start waiting first. Should the notification win the race,
    // the event is simply found in the queue and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink->Notify(EC_USER + 3, 1, 2);
  });
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  // EXPECT rather than ASSERT: returning early would destroy a std::thread that has not been
  // joined, which ends the whole process.
  EXPECT_HR(S_OK, m_pEvents->GetEvent(&code, &p1, &p2, kPromptMs));
  EXPECT_EQ(EC_USER + 3, code);
  m_pEvents->FreeEventParams(code, p1, p2);
  notifier.join();
}

TEST_F(FilterGraphTest, WaitForCompletionNeedsARunningGraph) {
  LONG code = -1;
  EXPECT_HR(VFW_E_WRONG_STATE, m_pEvents->WaitForCompletion(0, &code));
  Add("src", Source());
  ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
  // Paused is not enough either. WaitForCompletion refuses with VFW_E_WRONG_STATE at once instead
  // of waiting for a Run.
  EXPECT_HR(VFW_E_WRONG_STATE, m_pEvents->WaitForCompletion(0, &code));
}

TEST_F(FilterGraphTest, TheFirstStartAnnouncesTheGraphClock) {
  Add("src", Source());
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  LONG code = 0;
  LONG_PTR p1 = -1;
  LONG_PTR p2 = -1;
  // GetEvent is called directly because the fixture's NextEvent skips EC_CLOCK_CHANGED, the very
  // event wanted here.
  ASSERT_HR(S_OK, m_pEvents->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_CLOCK_CHANGED, code);
  ASSERT_HR(S_OK, m_pControl->Stop());
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  // Stopping does not make the graph give up its clock, so the second start has nothing to
  // announce and the queue stays empty.
  EXPECT_HR(E_ABORT, m_pEvents->GetEvent(&code, &p1, &p2, 0)) << "the clock stayed the same";
}

// A source and a sink that declares itself a renderer: one stream, one EC_COMPLETE expected.
class GraphEventTest : public FilterGraphTest {
 protected:
  void SetUp() override {
    FilterGraphTest::SetUp();
    m_pSrc = Add("src", Source());
    m_pSink = Add("sink", Renderer());
    Link(m_pSrc, m_pSink);
  }
  probe::CProbeFilter* m_pSrc = nullptr;
  probe::CProbeFilter* m_pSink = nullptr;
};

TEST_F(GraphEventTest, OneStreamCompletesOnItsEndOfStreamWhoeverSendsIt) {
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  LONG code = -1;
  EXPECT_HR(E_ABORT, m_pEvents->WaitForCompletion(0, &code));
  // A wait that times out still writes its result: code began as -1 and must now be 0.
  EXPECT_EQ(0, code);

  // The source sends the event, not the renderer. With one renderer in the graph one EC_COMPLETE
  // is enough, and the graph does not insist on who sent it.
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, 38, m_pSrc));
  EXPECT_HR(S_OK, m_pEvents->WaitForCompletion(kPromptMs, &code));
  EXPECT_EQ(EC_COMPLETE, code);

  // The application's EC_COMPLETE is still queued, without the filter.
  Event e;
  ASSERT_HR(S_OK, NextEvent(&e));
  EXPECT_EQ(EC_COMPLETE, e.code);
  EXPECT_EQ(0, e.p2);
  EXPECT_HR(E_ABORT, NextEvent(&e)) << "exactly one";
}

TEST_F(GraphEventTest, AStreamThatEndsWhilePausedCompletesTheRun) {
  ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, 38, m_pSrc));
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  LONG code = -1;
  // The stream had already completed before Run, and WaitForCompletion still reports it.
  // GraphRunRuleTest expects the queued EC_COMPLETE itself to be gone by then, so the answer of
  // this call must not be derived from the event queue.
  EXPECT_HR(S_OK, m_pEvents->WaitForCompletion(kPromptMs, &code));
  EXPECT_EQ(EC_COMPLETE, code);
}

TEST_F(GraphEventTest, WithDefaultHandlingCancelledEveryCompleteArrivesAsSent) {
  // With default handling cancelled the graph neither counts EC_COMPLETE nor replaces it by its
  // own. Two sent by the same filter must come out as two, with p1 and the sender unchanged.
  ASSERT_HR(S_OK, m_pEvents->CancelDefaultHandling(EC_COMPLETE));
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, 38, m_pSrc));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, 38, m_pSrc));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Event e;
    ASSERT_HR(S_OK, NextEvent(&e, kPromptMs));
    EXPECT_EQ(EC_COMPLETE, e.code);
    EXPECT_EQ(38, e.p1);
    // The cast goes through IBaseFilter* because Notify in the fixture sent the pointer as that
    // type, and a base class pointer may differ in address from the object's own. NextEvent has
    // already freed the parameters, so p2 serves for comparison only.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pSrc)), e.p2);
  }
  Event e;
  EXPECT_HR(E_ABORT, NextEvent(&e));
  EXPECT_HR(S_OK, m_pEvents->RestoreDefaultHandling(EC_COMPLETE));
}

TEST_F(GraphEventTest, OtherEventsPassThroughInOrder) {
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ASSERT_HR(S_OK, EventSink()->Notify(EC_USER + 4, 4, 0));
  ASSERT_HR(S_OK, EventSink()->Notify(EC_ERRORABORT, E_FAIL, 0));
  Event e;
  ASSERT_HR(S_OK, NextEvent(&e));
  EXPECT_EQ(EC_USER + 4, e.code);
  ASSERT_HR(S_OK, NextEvent(&e));
  EXPECT_EQ(EC_ERRORABORT, e.code);
  // p1 is a LONG_PTR, wider than an HRESULT on 64-bit targets. Casting back keeps the low 32 bits,
  // which hold the code that was sent.
  EXPECT_HR(E_FAIL, static_cast<HRESULT>(e.p1));
}

TEST_F(FilterGraphTest, TwoStreamsCompleteOnceBothHaveEnded) {
  probe::CProbeFilter* srcA = Add("srcA", Source());
  probe::CProbeFilter* sinkA = Add("sinkA", Renderer());
  probe::CProbeFilter* srcB = Add("srcB", Source());
  probe::CProbeFilter* sinkB = Add("sinkB", Renderer());
  Link(srcA, sinkA);
  Link(srcB, sinkB);
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sinkA));
  LONG code = -1;
  // One of two renderers has ended. Nothing may be reported yet, neither through WaitForCompletion
  // nor as an event in the queue.
  EXPECT_HR(E_ABORT, m_pEvents->WaitForCompletion(0, &code));
  Event e;
  EXPECT_HR(E_ABORT, NextEvent(&e));
  // This brings the count to two of two, and the graph queues its single EC_COMPLETE.
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sinkB));
  EXPECT_HR(S_OK, m_pEvents->WaitForCompletion(kPromptMs, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  ASSERT_HR(S_OK, NextEvent(&e));
  EXPECT_EQ(EC_COMPLETE, e.code);
  // A further EC_COMPLETE after completion is accepted with S_OK but must not produce a second
  // event.
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sinkB));
  EXPECT_HR(E_ABORT, NextEvent(&e)) << "one EC_COMPLETE for the whole playback";
}

// Only filters that declare themselves renderers count: a graph whose sink does not never
// forwards an EC_COMPLETE, whatever its filters send (what a test sink must know).
TEST_F(FilterGraphTest, AGraphWithoutRenderersNeverCompletes) {
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Sink());
  Link(src, sink);
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  // Notify still succeeds for both filters; the events are swallowed without an error, so a sender
  // cannot tell from the result that no completion will follow.
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, 38, src));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sink));
  LONG code = -1;
  EXPECT_HR(E_ABORT, m_pEvents->WaitForCompletion(0, &code));
  Event e;
  EXPECT_HR(E_ABORT, NextEvent(&e));
}

// --- completion across the transition to running ------------------------------------------

// Going to running, a graph deletes every EC_COMPLETE the application has not taken and restarts
// its count, after its filters are paused and before any filter's Run: what renderers rely on
// when they send EC_COMPLETE from their own Run. Other events stay. Each case runs with default
// handling (the graph's own EC_COMPLETE) and with it cancelled (the filters').
class GraphRunRuleTest : public FilterGraphTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FilterGraphTest::SetUp();
    if (Cancelled()) {
      ASSERT_HR(S_OK, m_pEvents->CancelDefaultHandling(EC_COMPLETE));
    }
  }
  bool Cancelled() const { return GetParam(); }
  // A source feeding a renderer; completeFrom as in ProbeOptions.
  probe::CProbeFilter* AddChain(const std::string& tag, const char* completeFrom = nullptr) {
    // The tag goes in front of both filter names, giving "asrc" and "asink" for "a". Two chains in
    // one graph need different tags, because Add expects S_OK and a repeated name would yield
    // VFW_S_DUPLICATE_NAME.
    probe::CProbeFilter* src = Add(tag + "src", Source());
    ProbeOptions renderer = Renderer();
    renderer.completeFrom = completeFrom;
    probe::CProbeFilter* sink = Add(tag + "sink", renderer);
    Link(src, sink);
    return sink;
  }
  // The next queued event is an EC_COMPLETE: the graph's (no filter) or, cancelled, from.
  void ExpectComplete(probe::CProbeFilter* from) {
    Event e;
    ASSERT_HR(S_OK, NextEvent(&e, kPromptMs));
    EXPECT_EQ(EC_COMPLETE, e.code);
    // Under default handling the graph's own EC_COMPLETE names no filter, so 0 is expected and
    // from is ignored.
    const LONG_PTR p2 =
        Cancelled() ? reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(from)) : 0;
    EXPECT_EQ(p2, e.p2);
  }
  void ExpectNoMoreEvents() {
    Event e;
    // The code of an unexpected event goes into the message, so a failure shows what was left in
    // the queue.
    EXPECT_EQ(E_ABORT, NextEvent(&e)) << "event " << e.code;
  }
};

INSTANTIATE_TEST_SUITE_P(Handling, GraphRunRuleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // The returned text becomes the last part of the test name, so a
                           // failure tells which kind of handling was in force.
                           return param.param ? "Cancelled" : "Default";
                         });

TEST_P(GraphRunRuleTest, AnEndWhilePausedIsGoneOnceTheGraphRuns) {
  probe::CProbeFilter* sink = AddChain("");
  ASSERT_HR(S_OK, m_pControl->Pause());
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sink));
  EXPECT_TRUE(EventHandleSet()) << "queued while paused";
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ExpectNoMoreEvents();
}

TEST_P(GraphRunRuleTest, AnEndInsideAPauseOfRunFromStoppedIsGone) {
  // Run from stopped pauses the filters first, so this EC_COMPLETE is sent in the middle of the
  // Run call. It must fall to the same clearing as one sent during a separate Pause.
  AddChain("", "Pause");
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ExpectNoMoreEvents();
}

TEST_P(GraphRunRuleTest, AnEndSentFromInsideRunIsKept) {
  // The sink is the first filter to be run, with the source's Run still to come. Clearing after
  // the Run pass, or between two filters, would lose this event; it has to be over before the
  // first Run.
  probe::CProbeFilter* sink = AddChain("", "Run");
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ExpectComplete(sink);
  ExpectNoMoreEvents();
}

TEST_P(GraphRunRuleTest, TheCountStartsAgainAtRun) {
  probe::CProbeFilter* sinkA = AddChain("a");
  probe::CProbeFilter* sinkB = AddChain("b");
  ASSERT_HR(S_OK, m_pControl->Pause());
  // This makes one of two while paused, and Run sets the count back to zero. sinkB then makes one
  // of two again. Had the first been kept, sinkB would have made it two of two and completed the
  // graph.
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sinkA));
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sinkB));
  if (Cancelled()) {
    // Without counting, the event of sinkA was deleted from the queue at Run, so that of sinkB is
    // the only one left.
    ExpectComplete(sinkB);
  } else {
    LONG code = -1;
    EXPECT_HR(E_ABORT, m_pEvents->WaitForCompletion(0, &code)) << "one of two renderers so far";
  }
  ExpectNoMoreEvents();
}

TEST_P(GraphRunRuleTest, OtherEventsStayInTheirOrder) {
  probe::CProbeFilter* sink = AddChain("");
  ASSERT_HR(S_OK, m_pControl->Pause());
  ASSERT_HR(S_OK, EventSink()->Notify(EC_USER + 1, 1, 0));
  // The EC_COMPLETE sits between two user events, so Run has to take it out of the middle of the
  // queue and leave its neighbours in order.
  ASSERT_HR(S_OK, Notify(EC_COMPLETE, S_OK, sink));
  ASSERT_HR(S_OK, EventSink()->Notify(EC_USER + 2, 2, 0));
  ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
  for (LONG code : {EC_USER + 1, EC_USER + 2}) {
    Event e;
    ASSERT_HR(S_OK, NextEvent(&e));
    EXPECT_EQ(code, e.code);
  }
  ExpectNoMoreEvents();
}

TEST_F(FilterGraphTest, NoNotifyEmptiesTheQueue) {
  ASSERT_HR(S_OK, EventSink()->Notify(EC_USER + 5, 0, 0));
  // Setting the flag must also discard what is already queued: EC_USER + 5 came before it and may
  // not turn up below.
  ASSERT_HR(S_OK, m_pEvents->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY));
  LONG flags = -1;
  EXPECT_HR(S_OK, m_pEvents->GetNotifyFlags(&flags));
  EXPECT_EQ(AM_MEDIAEVENT_NONOTIFY, flags);
  // Sent while notification is off, so this event must not be queued either. The result of the
  // call is not checked.
  EventSink()->Notify(EC_USER + 6, 0, 0);
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  EXPECT_HR(E_ABORT, m_pEvents->GetEvent(&code, &p1, &p2, 0));
  EXPECT_FALSE(EventHandleSet());
  // 2 is not an accepted flag value; the call must fail with E_INVALIDARG.
  EXPECT_HR(E_INVALIDARG, m_pEvents->SetNotifyFlags(2));
  ASSERT_HR(S_OK, m_pEvents->SetNotifyFlags(0));
}

}  // namespace
