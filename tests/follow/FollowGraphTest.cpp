// The follow mode through the filter and a graph with the test sink: IZelFollowControl and its
// argument and state checks; live delivery of appends as whole or partial samples; the waiting
// and resumed events, in order and with their offsets; exactly-once delivery of uneven appends;
// the default delivery kept with events alone; the flags taken when the worker starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FollowGraphFixture.h"
#include "core/StreamStatus.h"
#include "TestHResult.h"

// The public header spells its event codes as numbers, so it needs no <evcode.h>.
static_assert(EC_ZEL_WAITING == EC_USER + 0x7A1, "EC_ZEL_WAITING is EC_USER + 0x7A1");
static_assert(EC_ZEL_DATA_RESUMED == EC_USER + 0x7A2, "EC_ZEL_DATA_RESUMED is EC_USER + 0x7A2");

namespace {

const size_t kBlock = 64 * 1024;  // an .aes file is read in 64 KiB blocks

TEST_F(FollowGraphTest, FollowControlIsAnsweredAndChecksItsArguments) {
  m_pSource = CreateSourceFilter();  // no file yet: the flags are kept for the pin to come
  ASSERT_NE(m_pSource, nullptr);
  m_pFollow = FollowControlOf(m_pSource);
  ASSERT_NE(m_pFollow, nullptr);
  IUnknown* pFromFollow = nullptr;
  IUnknown* pFromFilter = nullptr;
  ASSERT_HR(S_OK, m_pFollow->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFromFollow)));
  ASSERT_HR(S_OK, AsBaseFilter(m_pSource)->QueryInterface(IID_IUnknown,
                                                          reinterpret_cast<void**>(&pFromFilter)));
  EXPECT_EQ(pFromFollow, pFromFilter);
  pFromFollow->Release();
  pFromFilter->Release();

  EXPECT_HR(E_POINTER, m_pFollow->GetFollowMode(nullptr));
  DWORD dwFlags = 0xFFu;
  ASSERT_HR(S_OK, m_pFollow->GetFollowMode(&dwFlags));
  EXPECT_EQ(dwFlags, 0u);

  struct Case {
    DWORD dwFlags;
    HRESULT hr;
  };
  const Case cases[] = {
      {ZEL_FOLLOW_WAKE_ON_GROWTH, S_OK},
      {ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_PARTIAL_BLOCKS, S_OK},
      {ZEL_FOLLOW_EVENTS, S_OK},
      {ZEL_FOLLOW_ALL, S_OK},
      {ZEL_FOLLOW_PARTIAL_BLOCKS, E_INVALIDARG},
      {ZEL_FOLLOW_PARTIAL_BLOCKS | ZEL_FOLLOW_EVENTS, E_INVALIDARG},
      {ZEL_FOLLOW_TIMESHIFT, S_OK},
      {ZEL_FOLLOW_ALL | ZEL_FOLLOW_TIMESHIFT, S_OK},
      {ZEL_FOLLOW_TIMESHIFT | ZEL_FOLLOW_PARTIAL_BLOCKS, E_INVALIDARG},
      {ZEL_FOLLOW_END_ON_WRITER_CLOSE, S_OK},
      {ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, S_OK},
      {ZEL_FOLLOW_PARTIAL_BLOCKS | ZEL_FOLLOW_END_ON_WRITER_CLOSE, E_INVALIDARG},
      {ZEL_FOLLOW_ALL | ZEL_FOLLOW_TIMESHIFT | ZEL_FOLLOW_END_ON_WRITER_CLOSE, S_OK},
      {ZEL_FOLLOW_ALL | 0x40u, E_INVALIDARG},
      {0x80000000u, E_INVALIDARG},
      {0, S_OK},
      {ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_EVENTS, S_OK},
  };
  DWORD dwExpected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwFlags);
    EXPECT_HR(c.hr, m_pFollow->SetFollowMode(c.dwFlags));
    if (c.hr == S_OK) dwExpected = c.dwFlags;
    ASSERT_HR(S_OK, m_pFollow->GetFollowMode(&dwFlags));
    EXPECT_EQ(dwFlags, dwExpected);  // kept on failure
  }
}

// Only while stopped; arguments are checked first; the flags stay as they were.
TEST_F(FollowGraphTest, FollowModeChangesOnlyWhileStopped) {
  Build(NumberedBytes(1000), ZEL_FOLLOW_EVENTS);
  struct Step {
    const char* name;
    HRESULT (CTestGraph::*change)();
  };
  const Step steps[] = {{"paused", &CTestGraph::Pause}, {"running", &CTestGraph::Run}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(SUCCEEDED((m_graph.*s.change)()));
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pFollow->SetFollowMode(ZEL_FOLLOW_ALL));
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pFollow->SetFollowMode(0));
    EXPECT_HR(E_INVALIDARG, m_pFollow->SetFollowMode(0x40u));
    DWORD dwFlags = 0;
    ASSERT_HR(S_OK, m_pFollow->GetFollowMode(&dwFlags));
    EXPECT_EQ(dwFlags, ZEL_FOLLOW_EVENTS);
  }
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_HR(S_OK, m_pFollow->SetFollowMode(ZEL_FOLLOW_ALL));
}

// All flags: the partial tail is delivered without the signal; each append is delivered as it
// comes, announced by RESUMED after the WAITING of the wait it ended.
TEST_F(FollowGraphTest, LiveModeDeliversAppendsAsTheyComeWithEventsInOrder) {
  const std::vector<BYTE> source = NumberedBytes(2 * kBlock + 1000 + 2000 + 1000);
  const size_t kStart = 2 * kBlock + 1000;
  Build(Slice(source, 0, kStart), ZEL_FOLLOW_ALL);
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(3, kPrompt));
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  EXPECT_EQ(m_pSink->Bytes(), Slice(source, 0, kStart));

  // Appends within one page each (kStart is 1000 bytes into a page), so each is read whole.
  const size_t kEnds[] = {kStart + 2000, kStart + 3000};
  size_t at = kStart;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Append(source, at, kEnds[i]));
    ASSERT_TRUE(m_pSink->WaitForSamples(4 + i, kPrompt));
    ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 2 + i));
    at = kEnds[i];
  }
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), source);
  EXPECT_EQ(SampleSizes(), (std::vector<long>{static_cast<long>(kBlock), static_cast<long>(kBlock),
                                              1000, 2000, 1000}));
  const std::vector<Event> expected = {Waiting(kStart),   Resumed(kStart),   Waiting(kEnds[0]),
                                       Resumed(kEnds[0]), Waiting(kEnds[1]), {EC_COMPLETE, 0}};
  EXPECT_EQ(m_events, expected);
}

// Wake on growth without partial blocks: an append short of a block is not delivered; the one
// that completes the block is, at once; the tail waits for the signal.
TEST_F(FollowGraphTest, WakeOnGrowthAloneDeliversWholeBlocksOnly) {
  const std::vector<BYTE> source = NumberedBytes(kBlock + 1000 + 30000 + 40000);
  Build(Slice(source, 0, kBlock + 1000), ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_EVENTS);
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  ASSERT_TRUE(Append(source, kBlock + 1000, kBlock + 31000));
  EXPECT_FALSE(m_pSink->WaitForSamples(2, kQuiet));
  ASSERT_TRUE(Append(source, kBlock + 31000, source.size()));
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kPrompt));
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 2));
  EXPECT_FALSE(m_pSink->WaitForSamples(3, kQuiet));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), source);
  const long kTail = static_cast<long>(source.size() - 2 * kBlock);
  EXPECT_EQ(SampleSizes(),
            (std::vector<long>{static_cast<long>(kBlock), static_cast<long>(kBlock), kTail}));
  const std::vector<Event> expected = {
      Waiting(kBlock), Resumed(kBlock), Waiting(2 * kBlock), Resumed(2 * kBlock), {EC_COMPLETE, 0}};
  EXPECT_EQ(m_events, expected);
}

// Events alone keep the default delivery: a whole block appended during the wait is delivered
// only when the end-of-writing signal ends the wait.
TEST_F(FollowGraphTest, EventsAloneKeepTheDefaultDelivery) {
  const std::vector<BYTE> source = NumberedBytes(2 * kBlock);
  Build(Slice(source, 0, kBlock), ZEL_FOLLOW_EVENTS);
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  ASSERT_TRUE(Append(source, kBlock, 2 * kBlock));
  EXPECT_FALSE(m_pSink->WaitForSamples(2, kQuiet));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), source);
  EXPECT_EQ(SampleSizes(),
            (std::vector<long>{static_cast<long>(kBlock), static_cast<long>(kBlock)}));
  // After the signal the end of the data ends the stream without another wait.
  const std::vector<Event> expected = {Waiting(kBlock), Resumed(kBlock), {EC_COMPLETE, 0}};
  EXPECT_EQ(m_events, expected);
}

// A writer appends the fixture in uneven chunks while the graph plays live: after the signal the
// sink holds it exactly once, in order, in non-empty samples; WAITING and RESUMED alternate,
// each RESUMED at the offset of the WAITING before it, the offsets never going back.
TEST_F(FollowGraphTest, LiveModeDeliversUnevenAppendsExactlyOnceInOrder) {
  std::vector<BYTE> tone;
  ASSERT_TRUE(ReadFileBytes(TestDataPath(L"tone.aes"), &tone));
  Build(std::vector<BYTE>(), ZEL_FOLLOW_ALL);
  CChunkedWriter writer(m_path, tone, 7001);
  ASSERT_HR(S_OK, m_graph.Run());
  writer.Start(1);
  ASSERT_TRUE(writer.Join());
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), tone);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
  for (long cb : SampleSizes()) EXPECT_GT(cb, 0);

  ASSERT_GE(m_events.size(), 2u);
  EXPECT_EQ(m_events.back().code, EC_COMPLETE);
  LONG_PTR llLast = 0;
  for (size_t i = 0; i + 1 < m_events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m_events[i].code, i % 2 == 0 ? EC_ZEL_WAITING : EC_ZEL_DATA_RESUMED);
    EXPECT_GE(m_events[i].param1, llLast);
    if (i % 2 == 1) {
      EXPECT_EQ(m_events[i].param1, m_events[i - 1].param1);
    }
    llLast = m_events[i].param1;
  }
}

// The flags are applied when the worker starts: live delivery in the first run; after the stop
// and a change to events alone, the partial tail waits for the signal in the second run.
TEST_F(FollowGraphTest, TheFlagsAreTakenWhenTheWorkerStarts) {
  const std::vector<BYTE> source = NumberedBytes(2000);
  Build(Slice(source, 0, 1000), ZEL_FOLLOW_ALL);
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(1, kPrompt));
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, m_graph.Stop());  // ends the live wait promptly
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kPrompt));

  ASSERT_HR(S_OK, m_pFollow->SetFollowMode(ZEL_FOLLOW_EVENTS));
  ASSERT_TRUE(Append(source, 1000, 2000));
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 2));
  EXPECT_FALSE(m_pSink->WaitForSamples(2, kQuiet));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), source);
  EXPECT_EQ(SampleSizes(), (std::vector<long>{1000, 1000}));
  const std::vector<Event> expected = {
      Waiting(1000), Waiting(1000), Resumed(1000), {EC_COMPLETE, 0}};
  EXPECT_EQ(m_events, expected);
}

}  // namespace
