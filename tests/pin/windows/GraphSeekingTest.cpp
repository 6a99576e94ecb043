// Seeking through the platform's graph, which our native graph does not offer (it has no
// IMediaSeeking): with a renderer sink that passes seeking upstream, the graph's calls reach the
// pin, and a seek made after the end (the graph pauses, repositions and runs again) ends the
// stream again, so the graph completes again; a stop and a run after it complete too.
#include "../CompletionFixture.h"

using namespace completion;

namespace {

using GraphSeekingTest = CompletionTest;

TEST_F(GraphSeekingTest, AGraphSeekAfterTheEndCompletesAgain) {
  const Chain* chain = AddChain(200);
  ASSERT_NE(chain, nullptr);
  chain->pSink->PassSeekingUpstream(true);
  IMediaSeeking* pSeeking = nullptr;
  ASSERT_HR(
      m_graph.Builder()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)),
      S_OK);
  DWORD dwCapabilities = 0;
  EXPECT_HR(pSeeking->GetCapabilities(&dwCapabilities), S_OK);
  EXPECT_EQ(dwCapabilities, 0x17Fu) << "the pin's";
  LONGLONG llDuration = 0;
  EXPECT_HR(pSeeking->GetDuration(&llDuration), S_OK);
  EXPECT_EQ(llDuration, 1717986918000000LL);

  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ExpectComplete(0, nullptr);
  const Clock::time_point t0 = Clock::now();
  LONGLONG llCurrent = 0;
  EXPECT_HR(pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  ExpectComplete(0, nullptr);
  EXPECT_GE(MsSince(t0), 200.0) << "before the renderer had presented again";
  ExpectNoMoreComplete();
  EXPECT_EQ(chain->pSink->BeginFlushCount(), 1);
  EXPECT_EQ(chain->pSink->EndOfStreamCount(), 2);

  ASSERT_HR(m_graph.Stop(), S_OK);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ExpectComplete(0, nullptr);
  ExpectNoMoreComplete();
  EXPECT_EQ(chain->pSink->CompletesSent(), 3);
  EXPECT_TRUE(chain->pSink->Bytes() == chain->content) << "the file was read once";
  pSeeking->Release();
}

}  // namespace
