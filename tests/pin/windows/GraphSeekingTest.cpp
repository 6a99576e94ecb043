// Seeking through the platform's graph, which our native graph does not offer (it has no
// IMediaSeeking): with a renderer sink that passes seeking upstream, the graph's calls reach the
// pin, and a seek made after the end (the graph pauses, repositions and runs again) ends the
// stream again, so the graph completes again; a stop and a run after it complete too. The
// graph's first position queries get the pin's values, whichever renderer passes them on.
#include "../CompletionFixture.h"

using namespace completion;

// The platform's null renderer and sample grabber (in strmiids).
extern const CLSID CLSID_NullRenderer;
extern const CLSID CLSID_SampleGrabber;

namespace {

using GraphSeekingTest = CompletionTest;

TEST_F(GraphSeekingTest, AGraphSeekAfterTheEndCompletesAgain) {
  const Chain* chain = AddChain(200);
  ASSERT_NE(chain, nullptr);
  chain->pSink->PassSeekingUpstream(true);
  IMediaSeeking* pSeeking = nullptr;
  ASSERT_HR(S_OK, m_graph.Builder()->QueryInterface(IID_IMediaSeeking,
                                                    reinterpret_cast<void**>(&pSeeking)));
  DWORD dwCapabilities = 0;
  EXPECT_HR(S_OK, pSeeking->GetCapabilities(&dwCapabilities));
  EXPECT_EQ(dwCapabilities, 0x17Fu) << "the pin's";
  LONGLONG llDuration = 0;
  EXPECT_HR(S_OK, pSeeking->GetDuration(&llDuration));
  EXPECT_EQ(llDuration, 1717986918000000LL);

  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ExpectComplete(0, nullptr);
  const Clock::time_point t0 = Clock::now();
  LONGLONG llCurrent = 0;
  EXPECT_HR(S_OK, pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning));
  ExpectComplete(0, nullptr);
  EXPECT_GE(MsSince(t0), 200.0) << "before the renderer had presented again";
  ExpectNoMoreComplete();
  EXPECT_EQ(chain->pSink->BeginFlushCount(), 1);
  EXPECT_EQ(chain->pSink->EndOfStreamCount(), 2);

  ASSERT_HR(S_OK, m_graph.Stop());
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ExpectComplete(0, nullptr);
  ExpectNoMoreComplete();
  EXPECT_EQ(chain->pSink->CompletesSent(), 3);
  EXPECT_TRUE(chain->pSink->Bytes() == chain->content) << "the file was read once";
  pSeeking->Release();
}

// Each query is the first the graph is asked, on a new graph, with garbage in the output: it gets
// what the pin answers, in the default and the timeshift mode, through a renderer of ours that
// passes seeking upstream, through the platform's null renderer, and through its sample grabber
// into the null renderer.
TEST_F(GraphSeekingTest, TheGraphsFirstPositionQueriesGetThePinsValues) {
  const LONGLONG G = 0x5A5A5A5A5A5A5A5ALL;
  const std::wstring path = m_dir.File(L"tone.aes");
  ASSERT_TRUE(WriteFileBytes(path, TestDataBytes(L"tone.aes")));
  using Query = HRESULT (STDMETHODCALLTYPE IMediaSeeking::*)(LONGLONG*);
  const struct {
    const char* name;
    Query query;
  } queries[] = {{"GetDuration", &IMediaSeeking::GetDuration},
                 {"GetStopPosition", &IMediaSeeking::GetStopPosition},
                 {"GetCurrentPosition", &IMediaSeeking::GetCurrentPosition}};
  for (DWORD dwMode : {DWORD(0), DWORD(ZEL_FOLLOW_TIMESHIFT)}) {
    for (const char* route : {"our renderer", "null renderer", "grabber, null renderer"}) {
      for (const auto& q : queries) {
        SCOPED_TRACE(std::string(dwMode ? "timeshift, " : "default, ") + route + ", " + q.name);
        Reset();
        HRESULT hr = E_FAIL;
        CZelSourceControl* pSource = CreateLoadedSource(path, &hr);
        ASSERT_NE(pSource, nullptr) << hr;
        EXPECT_HR(S_OK, pSource->SetFollowMode(dwMode));
        EXPECT_HR(S_OK, m_graph.Add(AsBaseFilter(pSource), L"source"));
        CTestSink* pSink = nullptr;
        if (route[0] == 'o') {
          pSink = CTestSink::Create();
          ASSERT_NE(pSink, nullptr);
          pSink->ActAsRenderer(0);
          pSink->PassSeekingUpstream(true);
          EXPECT_HR(S_OK, m_graph.Add(pSink->Filter(), L"sink"));
          EXPECT_HR(S_OK, m_graph.ConnectFilters(AsBaseFilter(pSource), pSink->Filter()));
        } else {
          IBaseFilter* pRenderer = nullptr;
          ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IBaseFilter, reinterpret_cast<void**>(&pRenderer)));
          EXPECT_HR(S_OK, m_graph.Add(pRenderer, L"null renderer"));
          IBaseFilter* pUpstream = AsBaseFilter(pSource);
          IBaseFilter* pGrabber = nullptr;
          if (route[0] == 'g') {
            ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IBaseFilter, reinterpret_cast<void**>(&pGrabber)));
            EXPECT_HR(S_OK, m_graph.Add(pGrabber, L"grabber"));
            EXPECT_HR(S_OK, m_graph.ConnectFilters(pUpstream, pGrabber));
            pUpstream = pGrabber;
          }
          EXPECT_HR(S_OK, m_graph.ConnectFilters(pUpstream, pRenderer));
          if (pGrabber) pGrabber->Release();
          pRenderer->Release();
        }
        IMediaSeeking* pGraphSeeking = nullptr;
        ASSERT_HR(S_OK, m_graph.Builder()->QueryInterface(
                            IID_IMediaSeeking, reinterpret_cast<void**>(&pGraphSeeking)));
        LONGLONG llGraph = G;
        EXPECT_HR(S_OK, (pGraphSeeking->*q.query)(&llGraph));
        IMediaSeeking* pPinSeeking = PinSeeking(pSource);
        ASSERT_NE(pPinSeeking, nullptr);
        LONGLONG llPin = G;
        EXPECT_HR(S_OK, (pPinSeeking->*q.query)(&llPin));
        EXPECT_NE(llPin, G);
        EXPECT_EQ(llGraph, llPin);
        pPinSeeking->Release();
        pGraphSeeking->Release();
        m_graph.Release();
        if (pSink) pSink->Release();
        EXPECT_EQ(pSource->NonDelegatingRelease(), 0u);
      }
    }
  }
}

}  // namespace
