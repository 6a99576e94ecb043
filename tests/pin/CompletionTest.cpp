// How the end of the stream reaches the host, on finished files in a graph: the source's
// EC_COMPLETE (38, the filter) is sent as renderers send theirs (when the stream ends while the
// filter runs, else from its next Run, and again at every later Run), so a graph that deletes the
// EC_COMPLETE it holds when it goes to running loses none; and since the filter counts itself a
// renderer, default handling completes after the last real renderer. A graph seek through the
// platform's graph is in windows/GraphSeekingTest.cpp (our native graph has no IMediaSeeking).
#include "CompletionFixture.h"

#include <algorithm>

using namespace completion;

namespace {

using EndCompletionTest = CompletionTest;

// Takes n EC_COMPLETE within the generous bound and returns their (p1, p2), sorted.
std::vector<std::pair<LONG_PTR, LONG_PTR>> TakeCompletes(CTestGraph* pGraph, size_t n) {
  std::vector<std::pair<LONG_PTR, LONG_PTR>> got;
  for (size_t i = 0; i < n; ++i) {
    LONG_PTR p1 = -1;
    LONG_PTR p2 = -1;
    if (!pGraph->WaitForEvent(EC_COMPLETE, kGenerous, &p1, &p2)) break;
    got.emplace_back(p1, p2);
  }
  std::sort(got.begin(), got.end());
  return got;
}

std::pair<LONG_PTR, LONG_PTR> SourceComplete(IBaseFilter* pSource) {
  return {static_cast<LONG_PTR>(READ_END_OF_STREAM), reinterpret_cast<LONG_PTR>(pSource)};
}
std::pair<LONG_PTR, LONG_PTR> SinkComplete(IBaseFilter* pSink) {
  return {static_cast<LONG_PTR>(S_OK), reinterpret_cast<LONG_PTR>(pSink)};
}

// The stream ends while the graph is paused: nothing is raised then, and the Run that follows
// brings exactly one EC_COMPLETE, in the default mode and in live following alike.
TEST_F(EndCompletionTest, AnEndWhilePausedIsReportedOnceWhenTheGraphRuns) {
  const struct {
    const char* name;
    DWORD dwFollow;
  } cases[] = {{"default mode", 0}, {"live mode", ZEL_FOLLOW_ALL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const Chain* chain = AddChain(kPlain, c.dwFollow);
    ASSERT_NE(chain, nullptr);
    CancelDefaultHandling();
    ASSERT_TRUE(SUCCEEDED(m_graph.Pause()));
    ASSERT_TRUE(chain->pSink->WaitForEndOfStream(kGenerous));
    EXPECT_FALSE(m_graph.WaitForEvent(EC_COMPLETE, kQuietMs)) << "raised while paused";
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ExpectSourceComplete(chain);
    ExpectNoMoreComplete();
    EXPECT_TRUE(chain->pSink->Bytes() == chain->content);
    EXPECT_EQ(chain->pSink->EndOfStreamCount(), 1);
  }
}

// Run from stopped on two finished files: each source ends while the graph is still pausing the
// other chain or about to run, and each source's EC_COMPLETE still arrives, every time.
TEST_F(EndCompletionTest, TwoFinishedChainsRunFromStoppedEachComplete) {
  int nLost = 0;
  for (int run = 0; run < 10; ++run) {
    Reset();
    const Chain* first = AddChain(kPlain);
    const Chain* second = AddChain(kPlain);
    ASSERT_TRUE(first && second);
    CancelDefaultHandling();
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    const auto got = TakeCompletes(&m_graph, 2);
    auto expected = std::vector<std::pair<LONG_PTR, LONG_PTR>>{SourceComplete(first->Source()),
                                                               SourceComplete(second->Source())};
    std::sort(expected.begin(), expected.end());
    if (got != expected) ++nLost;
  }
  EXPECT_EQ(nLost, 0) << "runs that lost a source's EC_COMPLETE, of 10";
}

// Default handling: one EC_COMPLETE from the graph, not before the last renderer has presented
// its stream; with no renderer but the source, on the source's own.
TEST_F(EndCompletionTest, DefaultHandlingCompletesAfterTheLastRenderer) {
  const struct {
    const char* name;
    std::vector<DWORD> presentMs;  // one chain per sink
  } cases[] = {{"one chain", {250}}, {"two chains", {200, 300}}, {"no renderer", {kPlain}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    DWORD dwLongest = 0;
    for (DWORD ms : c.presentMs) {
      ASSERT_NE(AddChain(ms), nullptr);
      if (ms != kPlain) dwLongest = std::max(dwLongest, ms);
    }
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ExpectComplete(0, nullptr);
    EXPECT_GE(MsSince(t0), static_cast<double>(dwLongest)) << "before a renderer had finished";
    for (const auto& chain : m_chains) {
      EXPECT_EQ(chain->pSink->CompletesSent(), c.presentMs[0] == kPlain ? 0 : 1);
    }
    ExpectNoMoreComplete();
  }
}

// Default handling cancelled: the source's (38, the filter) at the end of its stream, then each
// renderer's once it has presented.
TEST_F(EndCompletionTest, CancelledHandlingGivesTheSourcesThenTheRenderers) {
  const Chain* first = AddChain(200);
  const Chain* second = AddChain(250);
  ASSERT_TRUE(first && second);
  CancelDefaultHandling();
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  auto sources = std::vector<std::pair<LONG_PTR, LONG_PTR>>{SourceComplete(first->Source()),
                                                            SourceComplete(second->Source())};
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(TakeCompletes(&m_graph, 2), sources);
  ExpectSinkComplete(first);
  ExpectSinkComplete(second);
  ExpectNoMoreComplete();
}

// Paused and run again at the end, the graph gets the source's EC_COMPLETE again with every Run,
// as it gets each renderer's: one completion per Run with default handling.
TEST_F(EndCompletionTest, EveryRunAtTheEndReportsTheEndOnce) {
  for (bool bCancelled : {false, true}) {
    SCOPED_TRACE(bCancelled ? "cancelled" : "default handling");
    Reset();
    const Chain* chain = AddChain(200);
    ASSERT_NE(chain, nullptr);
    if (bCancelled) CancelDefaultHandling();
    auto expected = std::vector<std::pair<LONG_PTR, LONG_PTR>>{
        SourceComplete(chain->Source()), SinkComplete(chain->pSink->Filter())};
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      if (run > 0) {
        ASSERT_TRUE(SUCCEEDED(m_graph.Pause()));
      }
      ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
      if (bCancelled) {
        EXPECT_EQ(TakeCompletes(&m_graph, 2), expected);
      } else {
        ExpectComplete(0, nullptr);
      }
      ExpectNoMoreComplete();
    }
    EXPECT_EQ(chain->pSink->EndOfStreamCount(), 1);
  }
}

// A source whose pin is left unconnected beside a connected chain: it has nothing to play, so it
// sends its (38, the filter) at every Run, as an unconnected renderer does. With default handling
// the graph completes once the connected chain's renderer has presented; cancelled, the
// unconnected source's EC_COMPLETE is there with the chain's, at each Run from stopped or paused.
TEST_F(EndCompletionTest, AnUnconnectedSourceCompletesAtEveryRun) {
  for (bool bCancelled : {false, true}) {
    SCOPED_TRACE(bCancelled ? "cancelled" : "default handling");
    Reset();
    const Chain* chain = AddChain(200);
    const Chain* loose = AddChain(kUnconnected);
    ASSERT_TRUE(chain && loose);
    if (bCancelled) CancelDefaultHandling();
    auto expected = std::vector<std::pair<LONG_PTR, LONG_PTR>>{SourceComplete(chain->Source()),
                                                               SinkComplete(chain->pSink->Filter()),
                                                               SourceComplete(loose->Source())};
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      if (run > 0) {
        ASSERT_TRUE(SUCCEEDED(m_graph.Pause()));
        EXPECT_FALSE(m_graph.WaitForEvent(EC_COMPLETE, kQuietMs)) << "raised while paused";
      }
      const Clock::time_point t0 = Clock::now();
      ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
      if (bCancelled) {
        EXPECT_EQ(TakeCompletes(&m_graph, 3), expected);
      } else {
        // From stopped the renderer presents first; a completion stays known until the graph
        // leaves the stopped state again.
        if (run == 0) {
          LONG lCode = 0;
          EXPECT_HR(S_OK, m_graph.WaitForCompletion(static_cast<LONG>(kGenerous), &lCode));
          EXPECT_EQ(lCode, EC_COMPLETE);
          EXPECT_GE(MsSince(t0), 200.0) << "before the renderer had finished";
        }
        ExpectComplete(0, nullptr);
      }
      ExpectNoMoreComplete();
    }
    EXPECT_EQ(chain->pSink->EndOfStreamCount(), 1);
  }
}

// Stopped and run again after the end, the stream ends again without data (the file stays
// closed): the renderer gets end of stream again and the graph completes again.
TEST_F(EndCompletionTest, StopAndRunAfterTheEndCompleteAgain) {
  const Chain* chain = AddChain(200);
  ASSERT_NE(chain, nullptr);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ExpectComplete(0, nullptr);
    EXPECT_GE(MsSince(t0), 200.0);
    ExpectNoMoreComplete();
    ASSERT_HR(S_OK, m_graph.Stop());
  }
  EXPECT_EQ(chain->pSink->EndOfStreamCount(), 2);
  EXPECT_EQ(chain->pSink->CompletesSent(), 2);
  EXPECT_TRUE(chain->pSink->Bytes() == chain->content);
}

}  // namespace
