// The graph builds itself: with the test decoder registered (the process's class object and the
// filter mapper's record), IGraphBuilder::Render on the source's pin in the payload output mode
// puts the decoder between the pin and a sink in the graph that takes only decoded pictures.
// Every picture that reaches the sink equals, in its bytes' checksum and its presentation time,
// the picture of the same display number in a whole-file decode of the file: for fixtures with
// B-pictures, open and closed GOPs, one sequence header or one per GOP, and several rates; and in
// the timeshift mode after seeks while running, from the entry point's picture on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DecodeTestUtil.h"
#include "TestFiles.h"
#include "TestHResult.h"
#include "TestSink.h"
#include "TestWait.h"
#include "TestWatchdog.h"
#include "TimelineReference.h"
#include "VideoDecoderFilter.h"
#include "ZelPushSource.h"
#include "ZelSource.h"

namespace {

constexpr DWORD kGenerous = 20000;

struct Picture {
  uint64_t ullChecksum;
  bool bTime;
  REFERENCE_TIME tStart;
  bool bDiscontinuity;
};

// The presentation time of display number n at num/den frames per second, in 100-ns units.
REFERENCE_TIME DisplayTime(int64_t n, const CDecodeStats& s) {
  return n * 10000000 * s.nFrameRateDen / s.nFrameRateNum;
}

class RenderDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    ASSERT_TRUE(m_dir.IsValid());
    ASSERT_HR(S_OK, m_registration.Register());
  }
  void TearDown() override {
    ReleaseGraph();
    m_registration.Unregister();
  }

  void ReleaseGraph() {
    m_pOut.Reset();
    m_graph.Release();
    if (m_pSource) m_pSource->Release();
    if (m_pSink) m_pSink->Release();
    m_pSource = nullptr;
    m_pSink = nullptr;
  }

  // A copy of the file in the payload output mode (with dwFlags) and, with bSink, a sink of
  // decoded pictures, in a graph; then Render on the source's pin, whose result is returned.
  HRESULT BuildAndRender(const std::vector<uint8_t>& bytes, DWORD dwFlags, bool bSink = true) {
    const std::wstring copy = m_dir.File(L"play" + std::to_wstring(++m_nCopies) + L".ves");
    EXPECT_TRUE(WriteFileBytes(copy, bytes));
    m_pSink = CTestSink::Create();
    m_pSink->AcceptType(MEDIATYPE_Video, SUBTYPE_I420);
    PlaybackSetup setup;
    setup.llSidecarFrames = -1;
    setup.bConnect = false;
    EXPECT_EQ(BuildPlayback(copy, m_pSink->Filter(), &m_graph, &m_pSource, setup), "");
    if (!m_pSource) return E_FAIL;
    if (!bSink) {
      EXPECT_HR(S_OK, m_graph.Builder()->RemoveFilter(m_pSink->Filter()));
    }
    CInterfacePtr<IZelFollowControl> pFollow;
    AsBaseFilter(m_pSource)->QueryInterface(IID_IZelFollowControl, pFollow.ReceiveVoid());
    EXPECT_TRUE(pFollow);
    if (!pFollow) return E_NOINTERFACE;
    EXPECT_HR(S_OK, pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT | dwFlags));
    m_pOut.Attach(FindPinByDirection(AsBaseFilter(m_pSource), PINDIR_OUTPUT));
    return m_graph.Builder()->Render(m_pOut.Get());
  }

  // Decodes the file whole, without an error, into *pWhole; then renders a copy (with dwFlags)
  // and plays it to its end.
  void RenderAndPlay(const std::string& path, DWORD dwFlags, std::vector<uint8_t>* pBytes,
                     CDecodeRun* pWhole) {
    *pBytes = FileBytes(path);
    ASSERT_FALSE(pBytes->empty());
    *pWhole = DecodeWhole(EStreamKind::Video, *pBytes);
    ASSERT_EQ(pWhole->error, "");
    ASSERT_EQ(pWhole->stats.llErrors, 0);
    ASSERT_HR(S_OK, BuildAndRender(*pBytes, dwFlags));
    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    ASSERT_HR(S_OK, m_graph.Run());
    ASSERT_TRUE(m_pSink->WaitForEndOfStream(kGenerous));
  }

  // What the sink was given, picture by picture.
  std::vector<Picture> Pictures() {
    const std::vector<BYTE> all = m_pSink->Bytes();
    std::vector<Picture> out;
    for (const CTestSink::Sample& s : m_pSink->Samples()) {
      out.push_back({BytesChecksum(all.data() + s.offset, static_cast<size_t>(s.lActual)),
                     s.bTimeSet, s.tStart, s.bDiscontinuity});
    }
    return out;
  }

  CComInit m_com;
  CTempFolder m_dir;
  CVideoDecoderRegistration m_registration;
  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;
  CTestSink* m_pSink = nullptr;
  CInterfacePtr<IPin> m_pOut;
  int m_nCopies = 0;
};

const char* const kFixtures[] = {
    "rate1.ves",           // 23.976 fps, open GOPs, 2 B-pictures
    "rate5.ves",           // 30 fps, no B-pictures
    "rate7.ves",           // 59.94 fps, closed GOPs, 3 B-pictures
    "gop-open.ves",        // 25 fps, open GOPs
    "gop-open-oneseq.ves"  // one sequence header at the start
};

TEST_F(RenderDecodeTest, RenderedGraphDecodesEveryPictureAtItsTime) {
  std::vector<std::string> paths = {CommittedPath("clip25.ves")};
  for (const char* name : kFixtures) paths.push_back(GeneratedPath(name));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> bytes;
    CDecodeRun whole;
    ASSERT_NO_FATAL_FAILURE(RenderAndPlay(path, 0, &bytes, &whole));
    EXPECT_EQ(FilterNamesOf(m_graph.Builder()),
              (std::vector<std::wstring>{L"source", L"sink", L"Zel test MPEG-1 video decoder"}));
    const std::vector<Picture> pictures = Pictures();
    ASSERT_EQ(pictures.size(), whole.frames.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pictures[i].ullChecksum, whole.frames[i].ullChecksum);
      EXPECT_TRUE(pictures[i].bTime);
      EXPECT_EQ(pictures[i].tStart, DisplayTime(static_cast<int64_t>(i), whole.stats));
      EXPECT_EQ(pictures[i].bDiscontinuity, i == 0);
    }
    ReleaseGraph();
  }
}

// A stop while the decoder delivers a picture: the seams hold the delivery until the stop has
// stopped the decoder and holds its state lock, then let the delivery go on, which must not need
// that lock (the stop waits for the delivery). The stop ends, and the next run plays on to the
// end.
TEST_F(RenderDecodeTest, StopDuringADeliveryEnds) {
  const std::vector<uint8_t> bytes = FileBytes(CommittedPath("clip25.ves"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_HR(S_OK, BuildAndRender(bytes, 0));
  CInterfacePtr<IBaseFilter> pFound;
  ASSERT_HR(S_OK, m_graph.Builder()->FindFilterByName(L"Zel test MPEG-1 video decoder",
                                                      pFound.Receive()));
  CVideoDecoderFilter* pDecoder = static_cast<CVideoDecoderFilter*>(pFound.Get());
  CAMEvent delivering(TRUE);
  CAMEvent stopping(TRUE);
  std::atomic<bool> bHeld{false};
  pDecoder->SetSeams(
      [&] {
        if (bHeld.exchange(true)) return;
        delivering.Set();
        stopping.Wait(kGenerous);
      },
      [&] { stopping.Set(); });
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(delivering.Wait(kGenerous));
  {
    CWatchdog watchdog(kGenerous, "a stop during a delivery");
    EXPECT_HR(S_OK, m_graph.Stop());
  }
  EXPECT_TRUE(stopping.Check());
  pDecoder->SetSeams(nullptr, nullptr);
  m_pSink->ClearRecords();
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kGenerous));
  EXPECT_FALSE(Pictures().empty());
}

// Without a filter that takes the decoder's pictures, the decoder Render added leads nowhere and
// is removed again: the graph holds the source alone.
TEST_F(RenderDecodeTest, DecoderWithoutARendererIsRemovedAgain) {
  const std::vector<uint8_t> bytes = FileBytes(CommittedPath("clip25.ves"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_HR(VFW_E_CANNOT_RENDER, BuildAndRender(bytes, 0, false));
  EXPECT_EQ(FilterNamesOf(m_graph.Builder()), std::vector<std::wstring>{L"source"});
  CInterfacePtr<IPin> pPeer;
  EXPECT_HR(VFW_E_NOT_CONNECTED, m_pOut->ConnectedTo(pPeer.Receive()));
}

// The timeshift mode: seeks while the graph runs, each while the decoder is in the middle of a
// pass, to entry points and between them; after each,
// the segment starts at an entry point at or before the target, and the pictures are those of
// the whole-file decode from the entry point's on to the end, each at its time (the segment's
// start plus the sample's). An open GOP's leading B-pictures, which refer to the GOP before the
// entry point, are not among them: its broken_link makes the decoder skip them.
TEST_F(RenderDecodeTest, TimeshiftSeeksDecodeAsTheWholeFileFromTheEntryPoint) {
  const std::string paths[] = {CommittedPath("clip25.ves"), GeneratedPath("gop-open.ves"),
                               GeneratedPath("gop-closed-oneseq.ves")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> bytes;
    CDecodeRun whole;
    ASSERT_NO_FATAL_FAILURE(RenderAndPlay(path, ZEL_FOLLOW_TIMESHIFT, &bytes, &whole));
    const REFERENCE_PROBE probe = ReferenceProbe(bytes, ESourceKind::Video, 0);
    const std::vector<REFERENCE_ENTRY> entries = ReferenceEntries(bytes, probe, ESourceKind::Video);
    ASSERT_GE(entries.size(), 4u);
    CInterfacePtr<IMediaSeeking> pSeeking;
    pSeeking.Attach(PinSeeking(m_pSource));
    ASSERT_TRUE(pSeeking);
    // The last entry, one in the middle, half way between two, and the second.
    const size_t mid = entries.size() / 2;
    const LONGLONG targets[] = {entries.back().llTime, entries[mid].llTime,
                                (entries[mid].llTime + entries[mid + 1].llTime) / 2,
                                entries[1].llTime};
    for (LONGLONG target : targets) {
      SCOPED_TRACE(target);
      // A pass from the second entry point held in its fourth picture, so that the decoder is in
      // the middle of the stream (reference pictures, a packet held back) when the seek flushes.
      m_pSink->ClearRecords();
      m_pSink->BlockAfterSamples(3);
      LONGLONG llCurrent = entries[1].llTime;
      ASSERT_HR(S_OK, pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning));
      ASSERT_TRUE(m_pSink->WaitUntilBlocked(kGenerous));
      m_pSink->BlockInReceive(true);  // the flush refuses the held picture; nothing else comes
      const int flushes = m_pSink->EndFlushCount();
      llCurrent = target;
      ASSERT_HR(S_OK, pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning));
      ASSERT_TRUE(WaitUntil([&] { return m_pSink->EndFlushCount() > flushes; }, kGenerous));
      m_pSink->BlockAfterSamples(SIZE_MAX);
      m_pSink->BlockInReceive(false);
      ASSERT_TRUE(m_pSink->WaitForEndOfStream(kGenerous));
      const std::vector<CTestSink::Segment> segments = m_pSink->Segments();
      ASSERT_FALSE(segments.empty());
      const REFERENCE_TIME tSegment = segments.back().tStart;
      EXPECT_LE(tSegment, target);
      const auto entry =
          std::find_if(entries.begin(), entries.end(),
                       [&](const REFERENCE_ENTRY& e) { return e.llTime == tSegment; });
      ASSERT_NE(entry, entries.end());
      std::vector<Picture> pictures = Pictures();
      ASSERT_GT(pictures.size(), 3u);
      pictures.erase(pictures.begin(), pictures.begin() + 3);  // the interrupted pass's
      // The first picture decoded from the entry point: its I-picture, after any leading
      // B-pictures of an open GOP.
      const int64_t first = (pictures[0].tStart + tSegment) * whole.stats.nFrameRateNum /
                            (10000000LL * whole.stats.nFrameRateDen);
      EXPECT_GE(first, entry->llFrame);
      EXPECT_LE(first, entry->llFrame + 2);
      ASSERT_EQ(static_cast<size_t>(first) + pictures.size(), whole.frames.size());
      for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const int64_t n = first + static_cast<int64_t>(i);
        EXPECT_EQ(pictures[i].ullChecksum, whole.frames[static_cast<size_t>(n)].ullChecksum);
        EXPECT_TRUE(pictures[i].bTime);
        EXPECT_EQ(pictures[i].tStart + tSegment, DisplayTime(n, whole.stats));
        EXPECT_EQ(pictures[i].bDiscontinuity, i == 0);
      }
    }
    ReleaseGraph();
  }
}

}  // namespace
