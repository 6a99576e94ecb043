// Faults of the downstream filter on both targets: its allocator refusing the properties or
// giving no buffers, its pin refusing samples or blocking in Receive, and a flush that stalls
// while a second reposition comes in. Each ends in a stated result, a prompt stop and a stream
// that plays on afterwards.
#include "FaultSupport.h"

#include <atomic>
#include <thread>
#include <vector>

#include "core/StreamStatus.h"
#include "TestHResult.h"

namespace {

// The source playing into the test sink offering its scripted allocator.
class FaultSinkTest : public PlaybackFaultTest {
 protected:
  void SetUp() override {
    PlaybackFaultTest::SetUp();
    ASSERT_TRUE(MakeSink());
  }
  // A new sink that offers its scripted allocator.
  bool MakeSink() {
    m_pSink = CTestSink::Create();
    if (!m_pSink) return false;
    m_pSink->SetAllocatorOffer(CTestSink::AllocatorOffer::Scripted);
    return m_pSink->Allocator() != nullptr;
  }

  // Loads path and adds both filters; the connection is left to the test.
  void Load(const std::wstring& path) {
    PlaybackSetup setup;
    setup.bConnect = false;
    ASSERT_EQ(BuildPlayback(path, m_pSink->Filter(), &m_graph, &m_pSource, setup), "");
  }
  HRESULT Connect() { return m_graph.ConnectFilters(AsBaseFilter(m_pSource), m_pSink->Filter()); }
};

// When the downstream allocator will not take the properties, or grants less than a block, the
// pin falls back to an allocator of its own, tells the downstream pin about it, and plays.
TEST_F(FaultSinkTest, RefusingDownstreamAllocatorIsReplacedByTheSourcesOwn) {
  struct Case {
    const char* name;
    HRESULT hrSetProperties;
    long cbGrant;
  } const cases[] = {
      {"out of memory", E_OUTOFMEMORY, 0},
      {"already committed", VFW_E_ALREADY_COMMITTED, 0},
      {"grants too little", S_OK, 1000},
  };
  const std::vector<BYTE> content = NumberedBytes(3 * kAudioBlock + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = m_dir.File(L"alloc.aes");
    ASSERT_TRUE(WriteFileBytes(path, content));
    if (!m_pSink) {
      ASSERT_TRUE(MakeSink());
    }
    m_pSink->Allocator()->m_hrSetProperties = c.hrSetProperties;
    m_pSink->Allocator()->m_cbGrantLimit = c.cbGrant;
    Load(path);
    ASSERT_HR(S_OK, Connect());
    EXPECT_FALSE(m_pSink->UsesOfferedAllocator());
    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
    EXPECT_TRUE(m_pSink->Bytes() == content);
    ReleaseAll();
  }
}

// Which allocator the connection streams through: the pin's own pool unless the downstream
// offers one of its own making (kept first) or refuses any but the one it offered (then that
// one, after the refused pool); in every case the request and the grant are the same and the
// file plays whole.
TEST_F(FaultSinkTest, OwnPoolIsOfferedFirstUnlessTheDownstreamNeedsItsOwn) {
  struct Case {
    const char* name;
    CTestSink::AllocatorOffer offer;
    bool bInsist;
    bool bOffered;  // the downstream's allocator is used
    int cRefused;   // allocators the downstream refused
  } const cases[] = {
      {"a stock allocator, any taken", CTestSink::AllocatorOffer::Own, false, false, 0},
      {"a stock allocator, insisted on", CTestSink::AllocatorOffer::Own, true, true, 1},
      {"one of its own making", CTestSink::AllocatorOffer::Scripted, false, true, 0},
      {"one of its own making, insisted on", CTestSink::AllocatorOffer::Scripted, true, true, 0},
      {"none", CTestSink::AllocatorOffer::None, false, false, 0},
  };
  const std::vector<BYTE> content = NumberedBytes(3 * kAudioBlock + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = m_dir.File(L"choice.aes");
    ASSERT_TRUE(WriteFileBytes(path, content));
    if (!m_pSink) {
      ASSERT_TRUE(MakeSink());
    }
    m_pSink->SetAllocatorOffer(c.offer);
    m_pSink->InsistOnOfferedAllocator(c.bInsist);
    Load(path);
    ASSERT_HR(S_OK, Connect());
    EXPECT_EQ(m_pSink->UsesOfferedAllocator(), c.bOffered);
    EXPECT_EQ(m_pSource->Stream()->UsesOwnPool(), !c.bOffered);
    EXPECT_EQ(m_pSink->RefusedAllocatorCount(), c.cRefused);
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_HR(S_OK, m_pSink->NegotiatedProperties(&props));
    EXPECT_EQ(props.cBuffers, 12);
    EXPECT_EQ(props.cbBuffer, static_cast<long>(kAudioBlock));
    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
    EXPECT_TRUE(m_pSink->Bytes() == content);
    ReleaseAll();
  }
}

// When every allocator refuses (the downstream's by the knob, the pin's own because the
// downstream pin requires an alignment that is not a power of two), the refusal comes back as
// VFW_E_BADALIGN: natively our allocator refuses the properties and the connection fails with
// nothing connected; the real runtime's allocator takes the properties and refuses to commit,
// so the connection stands and the start fails. That graph leaves the sink, which paused before
// the source refused, paused (and would then never let go of it on release), so the filters are
// stopped here one by one, as a host must. A stop works either way.
TEST_F(FaultSinkTest, EveryAllocatorRefusingIsReportedAsBadAlignment) {
  Load(MakeFile(L"noalloc.aes", kAudioBlock));
  m_pSink->Allocator()->m_hrSetProperties = E_OUTOFMEMORY;
  ALLOCATOR_PROPERTIES requirements = {};
  requirements.cbAlign = 3;
  m_pSink->SetAllocatorRequirements(requirements);
  const HRESULT hrConnect = Connect();
  IPin* pOut = FindPinByDirection(AsBaseFilter(m_pSource), PINDIR_OUTPUT);
  ASSERT_NE(pOut, nullptr);
  IPin* pPeer = nullptr;
  const HRESULT hrConnected = pOut->ConnectedTo(&pPeer);
  if (pPeer) pPeer->Release();
  pOut->Release();
  if (kAllocatorRefusesBadAlignmentAtSetProperties) {
    EXPECT_HR(VFW_E_BADALIGN, hrConnect);
    EXPECT_HR(VFW_E_NOT_CONNECTED, hrConnected);
    EXPECT_TRUE(SUCCEEDED(m_graph.Run()));
  } else {
    EXPECT_HR(S_OK, hrConnect);
    EXPECT_HR(S_OK, hrConnected);
    EXPECT_HR(VFW_E_BADALIGN, m_graph.Run());
  }
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_HR(S_OK, m_graph.Stop());
  EXPECT_HR(S_OK, m_pSink->Filter()->Stop());
  EXPECT_HR(S_OK, AsBaseFilter(m_pSource)->Stop());
  EXPECT_LT(SecondsSince(t0), kPromptSeconds);
  EXPECT_EQ(m_pSink->SampleCount(), 0u);
}

// While the allocator hands out no buffers the worker keeps asking, pausing between attempts
// rather than spinning; a stop is prompt; once buffers come back, reading starts at block 0.
TEST_F(FaultSinkTest, FailingGetBufferIsPolledUntilStop) {
  const std::vector<BYTE> content = NumberedBytes(4 * kAudioBlock);
  const std::wstring path = m_dir.File(L"nobuffer.aes");
  ASSERT_TRUE(WriteFileBytes(path, content));
  Load(path);
  ASSERT_HR(S_OK, Connect());
  ASSERT_TRUE(m_pSink->UsesOfferedAllocator());
  CTestSinkAllocator* pAlloc = m_pSink->Allocator();
  pAlloc->m_hrGetBuffer = E_OUTOFMEMORY;
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  const ULONGLONG t0 = GetTickCount64();
  while (pAlloc->m_lGetBufferFailures.load() < 20 && SecondsSince(t0) < kPromptSeconds) Sleep(5);
  Sleep(200);
  const double dSeconds = SecondsSince(t0);
  const long lFailures = pAlloc->m_lGetBufferFailures.load();
  EXPECT_GE(lFailures, 20);
  // About one attempt per millisecond; a loop without the pause would make millions.
  EXPECT_LT(static_cast<double>(lFailures), 20000.0 * (dSeconds + 1.0));
  EXPECT_EQ(m_pSink->SampleCount(), 0u);

  const ULONGLONG tStop = GetTickCount64();
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_LT(SecondsSince(tStop), kPromptSeconds);

  pAlloc->m_hrGetBuffer = S_OK;
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);
}

// Two repositions overlap: the first is held in its downstream flush while the second comes in
// (past the throttle). When the first finishes, the worker runs again and the reader, caught up
// with the writer, settles into its 30 s wait; the second must still complete promptly once its
// own flush is let go, so something must wake that wait for it.
TEST_F(FaultSinkTest, OverlappingRepositionsDoNotStrandTheSecond) {
  Load(MakeFile(L"overlap.aes", 2 * kAudioBlock));
  ASSERT_HR(S_OK, Connect());
  IMediaSeeking* pSeeking = PinSeeking(m_pSource);
  ASSERT_NE(pSeeking, nullptr);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  const ULONGLONG tWait = GetTickCount64();
  while (m_pSink->SampleCount() < 2 && SecondsSince(tWait) < kPromptSeconds) Sleep(5);
  ASSERT_EQ(m_pSink->SampleCount(), 2u);
  Sleep(50);  // the reader now waits for the writer

  CWatchdog watchdog(120000, "overlapping repositions");
  m_pSink->HoldBeginFlushes(2);
  HRESULT hrFirst = E_UNEXPECTED;
  HRESULT hrSecond = E_UNEXPECTED;
  std::atomic<ULONGLONG> ullSecondDone(0);
  std::thread first([&] {
    LONGLONG llFirst = 0;
    hrFirst = pSeeking->SetPositions(&llFirst, AM_SEEKING_AbsolutePositioning, nullptr, 0);
  });
  ASSERT_TRUE(m_pSink->WaitUntilFlushesHeld(1, kGenerous));
  Sleep(60);  // past the throttle's 40 ms
  std::thread second([&] {
    LONGLONG llSecond = 4000000;
    hrSecond = pSeeking->SetPositions(&llSecond, AM_SEEKING_AbsolutePositioning, nullptr, 0);
    ullSecondDone = GetTickCount64();
  });
  Sleep(100);  // the second is now either held in its flush or waiting for the first
  m_pSink->ReleaseOneFlush();
  first.join();
  EXPECT_HR(S_OK, hrFirst);
  Sleep(100);  // the worker runs again and the reader waits for the writer
  const ULONGLONG tRelease = GetTickCount64();
  m_pSink->ReleaseOneFlush();
  second.join();
  EXPECT_HR(S_OK, hrSecond);
  EXPECT_LT(static_cast<double>(ullSecondDone.load() - tRelease) / 1000.0, kPromptSeconds)
      << "the second reposition waited for the writer";
  const ULONGLONG tStop = GetTickCount64();
  EXPECT_HR(S_OK, m_graph.Stop());
  EXPECT_LT(SecondsSince(tStop), kPromptSeconds);
  pSeeking->Release();
}

// --- the recording sink refusing or blocking --------------------------------------------------

using RefusingSinkTest = PlaybackFaultTest;

// A refused delivery ends the worker's loop quietly (no end of stream, no event) and the refused
// block is gone; after a stop the next run goes on with the block after it.
TEST_F(RefusingSinkTest, RefusedDeliveryLosesOneBlockAndTheNextRunGoesOn) {
  const HRESULT refusals[] = {S_FALSE, E_FAIL, VFW_E_RUNTIME_ERROR};
  const std::vector<BYTE> content = NumberedBytes(6 * kAudioBlock);
  for (HRESULT hrRefusal : refusals) {
    SCOPED_TRACE(hrRefusal);
    const std::wstring path = m_dir.File(L"refused.aes");
    ASSERT_TRUE(WriteFileBytes(path, content));
    Play(path);
    m_pSink->RefuseSamples(hrRefusal, 2);
    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ASSERT_TRUE(m_pSink->WaitForSamples(2, kGenerous));
    const ULONGLONG t0 = GetTickCount64();
    while (m_pSink->RefusedCount() == 0 && SecondsSince(t0) < kPromptSeconds) Sleep(5);
    EXPECT_EQ(m_pSink->RefusedCount(), 1u);
    EXPECT_FALSE(m_graph.WaitForEvent(EC_COMPLETE, 200));
    EXPECT_EQ(m_pSink->EndOfStreamCount(), 0);
    const ULONGLONG tStop = GetTickCount64();
    ASSERT_HR(S_OK, m_graph.Stop());
    EXPECT_LT(SecondsSince(tStop), kPromptSeconds);

    m_pSink->RefuseSamples(S_OK);
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
    std::vector<BYTE> expected(content.begin(), content.begin() + 2 * kAudioBlock);
    expected.insert(expected.end(), content.begin() + 3 * kAudioBlock, content.end());
    EXPECT_TRUE(m_pSink->Bytes() == expected);
    ReleaseAll();
  }
}

// A downstream pin that holds a sample in Receive until it is flushed or stopped: a stop of the
// graph returns promptly, and so does a reposition (its flush frees the worker). The held sample
// is refused and accounted for, and read again by the next pass: nothing is lost.
TEST_F(RefusingSinkTest, BlockedReceiveIsFreedByStopAndByRepositioning) {
  const std::vector<BYTE> content = NumberedBytes(5 * kAudioBlock);
  const std::wstring path = m_dir.File(L"blocked.aes");
  ASSERT_TRUE(WriteFileBytes(path, content));
  Play(path);
  IMediaSeeking* pSeeking = PinSeeking(m_pSource);
  ASSERT_NE(pSeeking, nullptr);
  m_pSink->BlockInReceive(true);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_pSink->WaitUntilBlocked(kGenerous));

  {
    CWatchdog watchdog(60000, "a reposition while Receive blocks");
    LONGLONG llCurrent = 0;
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_HR(S_OK, pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_LT(SecondsSince(t0), kPromptSeconds);
  }
  ASSERT_TRUE(m_pSink->WaitUntilBlocked(kGenerous));  // the restarted worker's first sample
  {
    CWatchdog watchdog(60000, "a stop while Receive blocks");
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_HR(S_OK, m_graph.Stop());
    EXPECT_LT(SecondsSince(t0), kPromptSeconds);
  }
  EXPECT_EQ(m_pSink->SampleCount(), 0u);
  EXPECT_EQ(m_pSink->RejectedCount(), 2u);

  m_pSink->BlockInReceive(false);
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);
  pSeeking->Release();
}

}  // namespace
