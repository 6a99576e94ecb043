// The follow mode through the filter and a graph with the test sink: IZelFollowControl and its
// argument and state checks; live delivery of appends as whole or partial samples; the waiting
// and resumed events, in order and with their offsets; exactly-once delivery of uneven appends;
// the default delivery kept with events alone; the flags taken when the worker starts.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "FollowSupport.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "ZelPushSource.h"
#include "ZelSource.h"
#include "core/StreamStatus.h"
#include "TestHResult.h"

// The public header spells its event codes as numbers, so it needs no <evcode.h>.
static_assert(EC_ZEL_WAITING == EC_USER + 0x7A1, "EC_ZEL_WAITING is EC_USER + 0x7A1");
static_assert(EC_ZEL_DATA_RESUMED == EC_USER + 0x7A2, "EC_ZEL_DATA_RESUMED is EC_USER + 0x7A2");

namespace {

const size_t kBlock = 64 * 1024;  // an .aes file is read in 64 KiB blocks

struct Event {
  LONG code;
  LONG_PTR param1;
  bool operator==(const Event& other) const { return code == other.code && param1 == other.param1; }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  const char* name = e.code == EC_ZEL_WAITING        ? "WAITING"
                     : e.code == EC_ZEL_DATA_RESUMED ? "RESUMED"
                     : e.code == EC_COMPLETE         ? "COMPLETE"
                                                     : "other";
  return os << name << "(" << static_cast<long long>(e.param1) << ")";
}

std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, size_t from, size_t to) {
  return std::vector<BYTE>(bytes.begin() + from, bytes.begin() + to);
}

Event Waiting(size_t offset) { return {EC_ZEL_WAITING, static_cast<LONG_PTR>(offset)}; }
Event Resumed(size_t offset) { return {EC_ZEL_DATA_RESUMED, static_cast<LONG_PTR>(offset)}; }

IZelFollowControl* FollowControlOf(CZelSourceControl* pFilter) {
  IZelFollowControl* pFollow = nullptr;
  if (AsBaseFilter(pFilter)->QueryInterface(IID_IZelFollowControl,
                                            reinterpret_cast<void**>(&pFollow)) != S_OK) {
    return nullptr;
  }
  return pFollow;
}

class FollowGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.IsValid());
    m_lObjectsAtStart = CBaseObject::ObjectsActive();
  }
  void TearDown() override {
    if (m_pFollow) m_pFollow->Release();
    m_graph.Release();
    if (m_pSink) m_pSink->Release();
    if (m_pSource) {
      EXPECT_EQ(m_pSource->NonDelegatingRelease(), 0u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart);
  }

  // Loads `bytes` as an .aes file, connects the pin to a sink and sets the follow flags.
  void Build(const std::vector<BYTE>& bytes, DWORD dwFlags) {
    m_path = m_dir.File(L"live.aes");
    ASSERT_TRUE(WriteFileBytes(m_path, bytes));
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    ASSERT_EQ(BuildPlayback(m_path, m_pSink->Filter(), &m_graph, &m_pSource), "");
    m_pFollow = FollowControlOf(m_pSource);
    ASSERT_NE(m_pFollow, nullptr);
    ASSERT_HR(m_pFollow->SetFollowMode(dwFlags), S_OK);
  }

  bool Append(const std::vector<BYTE>& source, size_t from, size_t to) {
    return AppendFileBytes(m_path, source.data() + from, to - from);
  }

  // Takes the graph's events into m_events until `count` events of the code have arrived in
  // all, or msTimeout passes. Only our events and EC_COMPLETE are kept.
  bool AwaitEvent(LONG code, size_t count, DWORD msTimeout = kPrompt) {
    const ULONGLONG ullEnd = GetTickCount64() + msTimeout;
    for (;;) {
      if (Count(code) >= count) return true;
      const ULONGLONG ullNow = GetTickCount64();
      if (ullNow >= ullEnd) return false;
      const LONG slice = static_cast<LONG>(ullEnd - ullNow < 100 ? ullEnd - ullNow : 100);
      LONG lCode = 0;
      LONG_PTR p1 = 0, p2 = 0;
      const HRESULT hr = m_graph.Events()->GetEvent(&lCode, &p1, &p2, slice);
      if (hr != S_OK) continue;  // time-out of the slice, or E_ABORT
      m_graph.Events()->FreeEventParams(lCode, p1, p2);
      if (lCode == EC_ZEL_WAITING || lCode == EC_ZEL_DATA_RESUMED || lCode == EC_COMPLETE) {
        m_events.push_back({lCode, lCode == EC_COMPLETE ? 0 : p1});
      }
    }
  }

  size_t Count(LONG code) const {
    size_t n = 0;
    for (const Event& e : m_events) n += e.code == code ? 1 : 0;
    return n;
  }

  std::vector<long> SampleSizes() {
    std::vector<long> sizes;
    for (const CTestSink::Sample& s : m_pSink->Samples()) sizes.push_back(s.lActual);
    return sizes;
  }

  CComInit m_com;
  CTempFolder m_dir;
  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;
  IZelFollowControl* m_pFollow = nullptr;
  CTestSink* m_pSink = nullptr;
  std::wstring m_path;
  std::vector<Event> m_events;
  LONG m_lObjectsAtStart = 0;
};

TEST_F(FollowGraphTest, FollowControlIsAnsweredAndChecksItsArguments) {
  m_pSource = CreateSourceFilter();  // no file yet: the flags are kept for the pin to come
  ASSERT_NE(m_pSource, nullptr);
  m_pFollow = FollowControlOf(m_pSource);
  ASSERT_NE(m_pFollow, nullptr);
  IUnknown* pFromFollow = nullptr;
  IUnknown* pFromFilter = nullptr;
  ASSERT_HR(m_pFollow->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFromFollow)), S_OK);
  ASSERT_HR(
      AsBaseFilter(m_pSource)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFromFilter)),
      S_OK);
  EXPECT_EQ(pFromFollow, pFromFilter);
  pFromFollow->Release();
  pFromFilter->Release();

  EXPECT_HR(m_pFollow->GetFollowMode(nullptr), E_POINTER);
  DWORD dwFlags = 0xFFu;
  ASSERT_HR(m_pFollow->GetFollowMode(&dwFlags), S_OK);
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
      {0x8u, E_INVALIDARG},
      {ZEL_FOLLOW_END_ON_WRITER_CLOSE, S_OK},
      {ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, S_OK},
      {ZEL_FOLLOW_PARTIAL_BLOCKS | ZEL_FOLLOW_END_ON_WRITER_CLOSE, E_INVALIDARG},
      {ZEL_FOLLOW_ALL | 0x20u, E_INVALIDARG},
      {0x80000000u, E_INVALIDARG},
      {0, S_OK},
      {ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_EVENTS, S_OK},
  };
  DWORD dwExpected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwFlags);
    EXPECT_HR(m_pFollow->SetFollowMode(c.dwFlags), c.hr);
    if (c.hr == S_OK) dwExpected = c.dwFlags;
    ASSERT_HR(m_pFollow->GetFollowMode(&dwFlags), S_OK);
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
    EXPECT_HR(m_pFollow->SetFollowMode(ZEL_FOLLOW_ALL), VFW_E_NOT_STOPPED);
    EXPECT_HR(m_pFollow->SetFollowMode(0), VFW_E_NOT_STOPPED);
    EXPECT_HR(m_pFollow->SetFollowMode(0x8u), E_INVALIDARG);
    DWORD dwFlags = 0;
    ASSERT_HR(m_pFollow->GetFollowMode(&dwFlags), S_OK);
    EXPECT_EQ(dwFlags, ZEL_FOLLOW_EVENTS);
  }
  ASSERT_HR(m_graph.Stop(), S_OK);
  EXPECT_HR(m_pFollow->SetFollowMode(ZEL_FOLLOW_ALL), S_OK);
}

// All flags: the partial tail is delivered without the signal; each append is delivered as it
// comes, announced by RESUMED after the WAITING of the wait it ended.
TEST_F(FollowGraphTest, LiveModeDeliversAppendsAsTheyComeWithEventsInOrder) {
  const std::vector<BYTE> source = NumberedBytes(2 * kBlock + 1000 + 2000 + 1000);
  const size_t kStart = 2 * kBlock + 1000;
  Build(Slice(source, 0, kStart), ZEL_FOLLOW_ALL);
  ASSERT_HR(m_graph.Run(), S_OK);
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
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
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
  ASSERT_HR(m_graph.Run(), S_OK);
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  ASSERT_TRUE(Append(source, kBlock + 1000, kBlock + 31000));
  EXPECT_FALSE(m_pSink->WaitForSamples(2, kQuiet));
  ASSERT_TRUE(Append(source, kBlock + 31000, source.size()));
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kPrompt));
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 2));
  EXPECT_FALSE(m_pSink->WaitForSamples(3, kQuiet));
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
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
  ASSERT_HR(m_graph.Run(), S_OK);
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  ASSERT_TRUE(Append(source, kBlock, 2 * kBlock));
  EXPECT_FALSE(m_pSink->WaitForSamples(2, kQuiet));
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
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
  ASSERT_HR(m_graph.Run(), S_OK);
  writer.Start(1);
  ASSERT_TRUE(writer.Join());
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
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
  ASSERT_HR(m_graph.Run(), S_OK);
  ASSERT_TRUE(m_pSink->WaitForSamples(1, kPrompt));
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 1));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_HR(m_graph.Stop(), S_OK);  // ends the live wait promptly
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kPrompt));

  ASSERT_HR(m_pFollow->SetFollowMode(ZEL_FOLLOW_EVENTS), S_OK);
  ASSERT_TRUE(Append(source, 1000, 2000));
  ASSERT_HR(m_graph.Run(), S_OK);
  ASSERT_TRUE(AwaitEvent(EC_ZEL_WAITING, 2));
  EXPECT_FALSE(m_pSink->WaitForSamples(2, kQuiet));
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), source);
  EXPECT_EQ(SampleSizes(), (std::vector<long>{1000, 1000}));
  const std::vector<Event> expected = {
      Waiting(1000), Waiting(1000), Resumed(1000), {EC_COMPLETE, 0}};
  EXPECT_EQ(m_events, expected);
}

}  // namespace
