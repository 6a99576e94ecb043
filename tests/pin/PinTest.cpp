// Conformance of the output pin and its worker, through the filter's Load and a graph with the
// test sink: interfaces, media types, what each sample carries, segments, end of stream, stops
// and restarts, refused deliveries, and growing files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "ZelSource.h"
#include "core/StreamStatus.h"
#include "TestHResult.h"

namespace {

const size_t kAudioBlock = 64 * 1024;  // an .aes file is read in 64 KiB blocks
const DWORD kWait = 10000;             // bound for things that should happen promptly

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class PinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.IsValid());
    m_lObjectsAtStart = CBaseObject::ObjectsActive();
  }
  void TearDown() override {
    m_graph.Release();
    if (m_pSink) m_pSink->Release();
    if (m_pSource) {
      EXPECT_EQ(m_pSource->NonDelegatingRelease(), 0u);
    }
    m_pSink = nullptr;
    m_pSource = nullptr;
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart);
  }

  // Loads `bytes` as an .aes file with the given frame count and connects it to a sink.
  void Build(const std::vector<BYTE>& bytes, int64_t llFrameCount = 250,
             const wchar_t* name = L"stream.aes") {
    m_path = m_dir.File(name);
    ASSERT_TRUE(WriteFileBytes(m_path, bytes));
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    PlaybackSetup setup;
    setup.llSidecarFrames = llFrameCount;
    ASSERT_EQ(BuildPlayback(m_path, m_pSink->Filter(), &m_graph, &m_pSource, setup), "");
  }

  CVixMediaStream* Pin() { return m_pSource->Stream(); }

  LONGLONG CurrentFrame() {
    IMediaSeeking* pSeeking = PinSeeking(m_pSource);
    LONGLONG llCurrent = -1;
    if (pSeeking) {
      pSeeking->SetTimeFormat(&TIME_FORMAT_FRAME);
      pSeeking->GetCurrentPosition(&llCurrent);
      pSeeking->Release();
    }
    return llCurrent;
  }

  CComInit m_com;
  CTempFolder m_dir;
  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;
  CTestSink* m_pSink = nullptr;
  std::wstring m_path;
  LONG m_lObjectsAtStart = 0;
};

TEST_F(PinTest, SeekingIsReachableFromEveryPinInterfaceAndCountsOnTheFilter) {
  Build(NumberedBytes(1000));
  IPin* pPin = FindPinByDirection(AsBaseFilter(m_pSource), PINDIR_OUTPUT);
  ASSERT_NE(pPin, nullptr);
  IQualityControl* pQuality = nullptr;
  ASSERT_HR(S_OK, pPin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pQuality)));
  IMediaSeeking* pFromPin = nullptr;
  IMediaSeeking* pFromQuality = nullptr;
  IMediaSeeking* pFromSeeking = nullptr;
  const ULONG before = RefCountOf(AsBaseFilter(m_pSource));
  ASSERT_HR(S_OK, pPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pFromPin)));
  EXPECT_EQ(RefCountOf(AsBaseFilter(m_pSource)), before + 1);
  ASSERT_HR(S_OK,
            pQuality->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pFromQuality)));
  ASSERT_HR(S_OK,
            pFromPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pFromSeeking)));
  EXPECT_EQ(pFromPin, pFromQuality);
  EXPECT_EQ(pFromPin, pFromSeeking);
  IPin* pBack = nullptr;
  ASSERT_HR(S_OK, pFromSeeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pBack)));
  EXPECT_EQ(pBack, pPin);
  void* pv = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));
  EXPECT_HR(E_NOINTERFACE, pFromSeeking->QueryInterface(IID_IFileSourceFilter, &pv));
  EXPECT_EQ(pv, nullptr);
  EXPECT_HR(S_OK, pQuality->Notify(AsBaseFilter(m_pSource), Quality()));
  for (IUnknown* p : {static_cast<IUnknown*>(pBack), static_cast<IUnknown*>(pFromSeeking),
                      static_cast<IUnknown*>(pFromQuality), static_cast<IUnknown*>(pFromPin)}) {
    p->Release();
  }
  EXPECT_EQ(RefCountOf(AsBaseFilter(m_pSource)), before);
  pQuality->Release();
  pPin->Release();
}

TEST_F(PinTest, ProposesOneTypeAndAsksForBuffersByItsOwnSubtype) {
  Build(NumberedBytes(1000));
  CMediaType mt;
  EXPECT_HR(E_INVALIDARG, Pin()->GetMediaType(1, &mt));
  EXPECT_HR(E_INVALIDARG, Pin()->GetMediaType(-1, &mt));
  ASSERT_HR(S_OK, Pin()->GetMediaType(0, &mt));
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Audio);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_EQ(mt.lSampleSize, 9600u);
  ALLOCATOR_PROPERTIES props;
  ASSERT_HR(S_OK, m_pSink->NegotiatedProperties(&props));
  EXPECT_GE(props.cbBuffer, static_cast<long>(kAudioBlock));
}

// A finished file: every byte once, in order, the last block shorter; each sample a sync point
// without time stamps, the first a discontinuity; one segment; end of stream; EC_COMPLETE (38).
TEST_F(PinTest, FinishedFileIsDeliveredWholeThenEndsWithEcComplete) {
  const std::vector<BYTE> bytes = NumberedBytes(3 * kAudioBlock + 1234);
  Build(bytes);
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_HR(S_OK, m_graph.Run());
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait, &p1, &p2));
  EXPECT_EQ(p1, static_cast<LONG_PTR>(READ_END_OF_STREAM));
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(AsBaseFilter(m_pSource)));
  EXPECT_EQ(m_pSink->Bytes(), bytes);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  ASSERT_EQ(samples.size(), 4u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_TRUE(samples[i].bSyncPoint) << i;
    EXPECT_EQ(samples[i].bDiscontinuity, i == 0) << i;
    EXPECT_FALSE(samples[i].bTimeSet) << i;
  }
  EXPECT_EQ(samples[3].lActual, 1234);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
  const std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].tStart, 0);
  EXPECT_EQ(segments[0].tStop, 249LL * 400000);
  EXPECT_EQ(segments[0].dRate, 1.0);
  EXPECT_EQ(CurrentFrame(), 4);
}

TEST_F(PinTest, FrameCountZeroAnnouncesTheLargestStop) {
  Build(NumberedBytes(100), 0);
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait));
  const std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].tStop, 1717986918000000LL);
}

// More blocks than the stream has frames: the current frame passes the last one, and the
// available range in frames then ends at the current frame instead of before it.
TEST_F(PinTest, AvailableRangeEndsNoEarlierThanTheCurrentFrame) {
  Build(NumberedBytes(3 * kAudioBlock + 5), 2);
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait));
  ASSERT_EQ(CurrentFrame(), 4);
  IMediaSeeking* pSeeking = PinSeeking(m_pSource);
  ASSERT_NE(pSeeking, nullptr);
  LONGLONG llEarliest = -1, llLatest = -1;
  EXPECT_HR(S_OK, pSeeking->GetAvailable(&llEarliest, &llLatest));
  EXPECT_EQ(llEarliest, 4);
  EXPECT_EQ(llLatest, 4);
  ASSERT_HR(S_OK, pSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_HR(S_OK, pSeeking->GetAvailable(&llEarliest, &llLatest));
  EXPECT_EQ(llEarliest, 0);
  EXPECT_EQ(llLatest, 400000) << "the last of the 2 frames";
  pSeeking->Release();
}

// The writer appends uneven chunks while the graph plays; the reader waits whenever it catches
// up. After the signal, what the sink holds is the file, exactly once, in order.
TEST_F(PinTest, GrowingFixtureIsDeliveredExactlyOnce) {
  std::vector<BYTE> tone;
  ASSERT_TRUE(ReadFileBytes(TestDataPath(L"tone.aes"), &tone));
  Build(std::vector<BYTE>());
  CChunkedWriter writer(m_path, tone, 7001);
  ASSERT_HR(S_OK, m_graph.Run());
  writer.Start(1);
  ASSERT_TRUE(writer.Join());
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait));
  EXPECT_EQ(m_pSink->Bytes(), tone);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
}

// Stopping while the reader waits for the writer completes at once (not after the 30 s wait);
// position queries answer during the wait; the next run reads on from the next unread block,
// with frames counted from 0 and a new segment from 0.
TEST_F(PinTest, StopDuringWriterWaitIsPromptAndRestartContinuesAtNextBlock) {
  std::vector<BYTE> bytes = NumberedBytes(5 * kAudioBlock);
  Build(std::vector<BYTE>(bytes.begin(), bytes.begin() + 3 * kAudioBlock));
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(3, kWait));
  Sleep(50);  // the reader is now waiting for the writer

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(CurrentFrame(), 3);
  EXPECT_LT(SecondsSince(t0), 2.0);
  t0 = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_LT(SecondsSince(t0), 2.0);

  ASSERT_TRUE(AppendFileBytes(m_path, bytes.data() + 3 * kAudioBlock, 2 * kAudioBlock));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait));
  EXPECT_EQ(m_pSink->Bytes(), bytes);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_TRUE(samples[0].bDiscontinuity);
  EXPECT_TRUE(samples[3].bDiscontinuity);  // first sample of the second run
  EXPECT_FALSE(samples[4].bDiscontinuity);
  EXPECT_EQ(CurrentFrame(), 2);
  const std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].tStart, 0);
}

// Passes that time out leave the segment flag set, so the first sample actually filled is the
// discontinuity.
TEST_F(PinTest, FirstSampleAfterTimedOutPassesIsTheDiscontinuity) {
  Build(std::vector<BYTE>());
  Pin()->Reader().SetWaitMilliseconds(20);
  ASSERT_HR(S_OK, m_graph.Run());
  Sleep(150);
  const std::vector<BYTE> bytes = NumberedBytes(2 * kAudioBlock);
  ASSERT_TRUE(AppendFileBytes(m_path, bytes.data(), bytes.size()));
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kWait));
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  EXPECT_TRUE(samples[0].bDiscontinuity);
  EXPECT_FALSE(samples[1].bDiscontinuity);
  EXPECT_EQ(m_pSink->Segments().size(), 1u);
}

// A refused delivery ends the loop quietly: no end of stream, no event, and the refused sample
// is not counted as a frame.
TEST_F(PinTest, RefusedDeliveryLeavesTheLoopWithoutEndOfStream) {
  Build(NumberedBytes(6 * kAudioBlock));
  m_pSink->RefuseSamples(S_FALSE, 2);
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kWait));
  EXPECT_FALSE(m_graph.WaitForEvent(EC_COMPLETE, 300));
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 0);
  EXPECT_EQ(m_pSink->SampleCount(), 2u);
  EXPECT_EQ(CurrentFrame(), 2);
}

// A filter released before the end of its stream lets go of its file: the file can then be
// deleted without sharing delete access, and the handle count is back (native).
TEST_F(PinTest, FilterReleasedBeforeTheEndReleasesItsFile) {
  Build(NumberedBytes(2 * kAudioBlock));
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kWait));
  m_graph.Release();
  m_pSink->Release();
  m_pSink = nullptr;
  EXPECT_EQ(m_pSource->NonDelegatingRelease(), 0u);
  m_pSource = nullptr;
  EXPECT_TRUE(DeleteFileW(m_path.c_str())) << GetLastError();
}

}  // namespace
