// Repositioning through the pin's IMediaSeeking while the filter streams into the counting sink in
// a filter graph: flush, new segment, discontinuity, the file read on from where it was, the
// current position counting delivered samples, a reposition during a wait for the writer and one
// after the end of the stream; and positions set while stopped being reset by the next start.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SeekingTestUtil.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "filter/ZelSourceControl.h"
#include "pin/VixMediaStream.h"
#include "TestHResult.h"

namespace {

constexpr size_t kBlock = 65536;  // the sample size agreed for an audio stream
constexpr DWORD kGenerous = 10000;
constexpr DWORD A = AM_SEEKING_AbsolutePositioning;

// Polls until pred() holds or dwMilliseconds pass.
template <class Pred>
bool WaitUntil(Pred pred, DWORD dwMilliseconds) {
  const ULONGLONG deadline = GetTickCount64() + dwMilliseconds;
  for (;;) {
    if (pred()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
}

LONGLONG CurrentFrame(const CSeekingPin& pin) {
  LONGLONG current = kGarbage, stop = kGarbage;
  pin.FramePositions(&current, &stop);
  return current;
}

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

// The source (loaded with `blocks` whole blocks of an audio stream of 250 frames at code 3) and
// the counting sink, connected in a graph that is left stopped.
class SeekingStreaming : public ::testing::Test {
 protected:
  void Build(size_t blocks) {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    m_content = NumberedBytes(kBlock * (blocks + 3));
    StreamSetup setup = StreamOf(3, 250);
    setup.extension = L".aes";
    setup.content.assign(m_content.begin(), m_content.begin() + kBlock * blocks);
    m_pin.reset(new CSeekingPin(setup));
    ASSERT_PIN(*m_pin);
    m_pin->UseManualClock();
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    ASSERT_HR(S_OK, m_graph.Create());
    ASSERT_HR(S_OK, m_graph.Add(m_pin->BaseFilter(), L"source"));
    ASSERT_HR(S_OK, m_graph.Add(m_pSink->Filter(), L"sink"));
    ASSERT_HR(S_OK, m_graph.ConnectFilters(m_pin->BaseFilter(), m_pSink->Filter()));
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_HR(S_OK, m_pSink->NegotiatedProperties(&props));
    ASSERT_EQ(props.cbBuffer, static_cast<long>(kBlock));

    // The seeking interface as a host finds it: through the output pin of the filter.
    IPin* pOut = FindPinByDirection(m_pin->BaseFilter(), PINDIR_OUTPUT);
    ASSERT_NE(pOut, nullptr);
    void* pv = nullptr;
    EXPECT_HR(S_OK, pOut->QueryInterface(IID_IMediaSeeking, &pv));
    pOut->Release();
    ASSERT_EQ(pv, static_cast<void*>(m_pin->Seeking()));
    m_pin->Seeking()->Release();
  }

  void TearDown() override {
    m_graph.Release();
    if (m_pSink) m_pSink->Release();
    m_pin.reset();
  }

  IMediaSeeking* Seeking() { return m_pin->Seeking(); }

  // The samples' bytes equal the first `blocks` blocks of the stream, in order.
  void ExpectBlocks(size_t blocks) {
    const std::vector<BYTE> expected(m_content.begin(), m_content.begin() + kBlock * blocks);
    EXPECT_TRUE(m_pSink->Bytes() == expected) << "the delivered bytes are not blocks 0.." << blocks;
  }

  CComInit m_com;
  std::unique_ptr<CSeekingPin> m_pin;
  CTestSink* m_pSink = nullptr;
  CTestGraph m_graph;
  std::vector<BYTE> m_content;
};

TEST_F(SeekingStreaming, RepositionDuringWriterWaitAndAfterTheEnd) {
  Build(10);
  if (HasFatalFailure()) return;
  IMediaSeeking* s = Seeking();
  ASSERT_HR(S_OK, m_graph.Run());

  // Ten blocks go out, then the worker waits for the writer (up to 30 s).
  ASSERT_TRUE(m_pSink->WaitForSamples(10, kGenerous));
  ASSERT_TRUE(WaitUntil([&] { return CurrentFrame(*m_pin) == 10; }, kGenerous));
  LONGLONG value = kGarbage;
  EXPECT_HR(S_OK, s->GetCurrentPosition(&value));
  EXPECT_EQ(value, 4000000);
  ASSERT_HR(S_OK, s->SetTimeFormat(&TIME_FORMAT_FRAME));
  EXPECT_HR(S_OK, s->GetCurrentPosition(&value));
  EXPECT_EQ(value, 10);
  Sleep(100);  // let the worker settle into its wait

  m_pin->AdvanceMs(1000);
  LONGLONG current = 5, stop = 100;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  EXPECT_HR(S_OK, s->SetPositions(&current, A, &stop, A));
  EXPECT_LT(MillisecondsSince(start), 1000.0) << "the reposition waited for the writer";

  // Nothing more is in the file, so the restarted worker waits again and the installed
  // positions are what is reported.
  LONGLONG reportedCurrent = kGarbage, reportedStop = kGarbage;
  EXPECT_HR(S_OK, s->GetPositions(&reportedCurrent, &reportedStop));
  EXPECT_EQ(reportedCurrent, 5);
  EXPECT_EQ(reportedStop, 100);
  EXPECT_EQ(m_pSink->BeginFlushCount(), 1);
  EXPECT_EQ(m_pSink->EndFlushCount(), 1);
  ASSERT_TRUE(WaitUntil([&] { return m_pSink->Segments().size() == 2; }, kGenerous));
  std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  EXPECT_EQ(segments[0].tStart, 0);
  EXPECT_EQ(segments[0].tStop, 249 * 400000LL);
  EXPECT_EQ(segments[1].tStart, 0);
  EXPECT_EQ(segments[1].tStop, 100 * 400000LL);
  EXPECT_EQ(segments[1].dRate, 1.0);

  // Three more blocks and the end of writing: they follow the ten already read, the first of
  // them marked as a discontinuity, and each counts one frame from the new position.
  ASSERT_TRUE(AppendFileBytes(m_pin->MediaPath(), m_content.data() + kBlock * 10, kBlock * 3));
  ASSERT_HR(S_OK, m_pin->Filter()->SignalEndOfWriting());
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kGenerous));
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  ASSERT_EQ(samples.size(), 13u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].bDiscontinuity, i == 0 || i == 10) << "sample " << i;
    EXPECT_TRUE(samples[i].bSyncPoint) << "sample " << i;
    EXPECT_FALSE(samples[i].bTimeSet) << "sample " << i;
  }
  ExpectBlocks(13);
  EXPECT_EQ(CurrentFrame(*m_pin), 8);

  // After the end: the loop restarts and announces a segment, but nothing is delivered.
  m_pin->AdvanceMs(1000);
  current = 20;
  stop = 30;
  EXPECT_HR(S_OK, s->SetPositions(&current, A, &stop, A));
  EXPECT_EQ(m_pSink->BeginFlushCount(), 2);
  EXPECT_EQ(m_pSink->EndFlushCount(), 2);
  ASSERT_TRUE(WaitUntil([&] { return m_pSink->Segments().size() == 3; }, kGenerous));
  EXPECT_EQ(m_pSink->Segments()[2].tStop, 30 * 400000LL);
  EXPECT_FALSE(m_pSink->WaitForSamples(14, 300));
  EXPECT_EQ(CurrentFrame(*m_pin), 20);
  EXPECT_HR(S_OK, m_graph.Stop());
}

TEST_F(SeekingStreaming, PositionsSetWhileStoppedAreResetByTheNextStart) {
  Build(2);
  if (HasFatalFailure()) return;
  IMediaSeeking* s = Seeking();
  ASSERT_HR(S_OK, s->SetTimeFormat(&TIME_FORMAT_FRAME));
  LONGLONG current = 7, stop = 50;
  ASSERT_HR(S_OK, s->SetPositions(&current, A, &stop, A));
  LONGLONG reportedCurrent = kGarbage, reportedStop = kGarbage;
  EXPECT_HR(S_OK, s->GetPositions(&reportedCurrent, &reportedStop));
  EXPECT_EQ(reportedCurrent, 7);
  EXPECT_EQ(reportedStop, 50);

  ASSERT_HR(S_OK, m_graph.Pause());
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kGenerous));
  ASSERT_TRUE(WaitUntil([&] { return CurrentFrame(*m_pin) == 2; }, kGenerous))
      << "the current frame did not start again from 0";
  EXPECT_HR(S_OK, s->GetStopPosition(&reportedStop));
  EXPECT_EQ(reportedStop, 249);
  const std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].tStart, 0);
  EXPECT_EQ(segments[0].tStop, 249 * 400000LL);
  ASSERT_EQ(m_pSink->Samples().size(), 2u);
  EXPECT_TRUE(m_pSink->Samples()[0].bDiscontinuity);
  ExpectBlocks(2);
  EXPECT_HR(S_OK, m_graph.Stop());
}

}  // namespace
