// Stress runs of the source filter in real graphs, bounded in count and time: hundreds of state
// changes while a writer grows the file, repositioning from several threads at once (also while
// the graph starts and stops), many filters ending on one end-of-writing signal, and a thousand
// create/Load/Release cycles that must give back every object, handle and descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StressSupport.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "TestWatchdog.h"
#include "ZelSource.h"
#include "core/StreamStatus.h"
#include "core/WriteDoneEvent.h"
#include "TestHResult.h"

namespace {

const size_t kAudioBlock = 64 * 1024;
const size_t kVideoBlock = 1024 * 1024;
const DWORD kGenerous = 20000;      // bound for things that should happen promptly
const double kPromptSeconds = 5.0;  // a call that waited for the writer would take 30 s

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// What the process holds open, not counting the end-of-writing event that the slot keeps for
// the newest Load until the next filter is constructed.
OpenResources CountWithoutTheSlot() {
  g_hWriteDoneEvent.Clear();
  return CountOpenResources();
}

// The handles and descriptors that this target can count are back to `before`.
void ExpectNothingLeftOpen(const OpenResources& before) {
  const OpenResources after = CountWithoutTheSlot();
  if (before.lHandles >= 0) {
    EXPECT_EQ(after.lHandles, before.lHandles) << "handles left open";
  }
  if (before.lDescriptors >= 0) {
    EXPECT_EQ(after.lDescriptors, before.lDescriptors) << "file descriptors left open";
  }
}

// One loaded source connected to a recording sink in a graph of its own.
struct CPlayedSource {
  CZelSourceControl* pSource = nullptr;
  CTestSink* pSink = nullptr;
  CTestGraph graph;

  ~CPlayedSource() {
    graph.Release();
    if (pSink) pSink->Release();
    if (pSource) pSource->NonDelegatingRelease();
  }

  // Loads path (its sidecar written for 250 frames at 25 fps) and connects it; "" on success.
  std::string Build(const std::wstring& path) {
    pSink = CTestSink::Create();
    if (!pSink) return "no sink";
    return BuildPlayback(path, pSink->Filter(), &graph, &pSource);
  }

  IMediaSeeking* Seeking() { return PinSeeking(pSource); }
};

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    ASSERT_TRUE(m_dir.IsValid());
    m_lObjectsAtStart = CBaseObject::ObjectsActive();
  }
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart); }

  // The delivered blocks are the file's, in order, once, with no gap: a sample the sink refused
  // because it was stopping or flushing was read again; the stream reached the end of `content`.
  static void ExpectEveryBlockOnce(CTestSink* pSink, const std::vector<BYTE>& content,
                                   size_t cbBlock) {
    const DeliveryAccount account = AccountDeliveries(pSink, content, cbBlock);
    ASSERT_EQ(account.error, "");
    EXPECT_EQ(account.nSkipped, 0u) << "blocks missing from the delivery ("
                                    << pSink->RejectedCount() << " refused by stops or flushes)";
    EXPECT_EQ(account.nNextBlock, (content.size() + cbBlock - 1) / cbBlock);
    EXPECT_EQ(account.cbTail, content.size() % cbBlock);
    EXPECT_EQ(pSink->RefusedCount(), 0u);
    EXPECT_EQ(pSink->EndOfStreamCount(), 1);
  }

  // Many starts (Run, or Pause alone) and stops while a writer appends uneven chunks; the reader
  // waits for the writer with its real 30 s wait, so every stop also has to end such a wait.
  // Then the end of writing and one more run to the end.
  void CycleWhileTheFileGrows(bool bRun) {
    const std::vector<BYTE> content = NumberedBytes(400 * kAudioBlock + 1234);
    const std::wstring path = m_dir.File(L"cycles.aes");
    ASSERT_TRUE(WriteFileBytes(path, content.data(), 3 * kAudioBlock));
    CPlayedSource played;
    ASSERT_EQ(played.Build(path), "");
    CChunkedWriter writer(path, std::vector<BYTE>(content.begin() + 3 * kAudioBlock, content.end()),
                          10007);
    writer.Start(1);

    CWatchdog watchdog(120000, "the state cycles");
    double dMaxStop = 0;
    for (int i = 0; i < kStressSizes.nStateCycles; ++i) {
      const HRESULT hr = bRun ? played.graph.Run() : played.graph.Pause();
      ASSERT_TRUE(SUCCEEDED(hr)) << "cycle " << i << ": " << hr;
      switch (i % 4) {
        case 0:  // let a sample through when there is one
          played.pSink->WaitForSamples(played.pSink->SampleCount() + 1, 20);
          break;
        case 1:
          Sleep(1);
          break;
        default:  // stop at once
          break;
      }
      const Clock::time_point t0 = Clock::now();
      ASSERT_HR(S_OK, played.graph.Stop()) << "cycle " << i;
      dMaxStop = std::max(dMaxStop, SecondsSince(t0));
    }
    EXPECT_LT(dMaxStop, kPromptSeconds) << "a stop waited for the writer";
    EXPECT_EQ(played.graph.DrainEvents(EC_COMPLETE), 0) << "the stream ended before the signal";
    std::printf("%d cycles: %zu blocks delivered, %zu dropped by stops, slowest stop %.1f ms\n",
                kStressSizes.nStateCycles, played.pSink->SampleCount(),
                played.pSink->RejectedCount(), dMaxStop * 1000.0);

    ASSERT_TRUE(writer.Join());
    ASSERT_HR(S_OK, played.pSource->SignalEndOfWriting());
    ASSERT_TRUE(SUCCEEDED(played.graph.Run()));
    LONG_PTR p1 = 0;
    ASSERT_TRUE(played.graph.WaitForEvent(EC_COMPLETE, kGenerous, &p1));
    EXPECT_EQ(p1, static_cast<LONG_PTR>(READ_END_OF_STREAM));
    ExpectEveryBlockOnce(played.pSink, content, kAudioBlock);
    // Every start of the worker announces one segment, the final run included.
    EXPECT_EQ(played.pSink->Segments().size(), static_cast<size_t>(kStressSizes.nStateCycles) + 1);
  }

  CComInit m_com;
  CTempFolder m_dir;
  LONG m_lObjectsAtStart = 0;
};

TEST_F(StressTest, RunStopCyclesWhileTheFileGrowsLoseNoBlock) { CycleWhileTheFileGrows(true); }

TEST_F(StressTest, PauseStopCyclesWhileTheFileGrowsLoseNoBlock) { CycleWhileTheFileGrows(false); }

// --- repositioning from several threads -------------------------------------------------------

const DWORD A = AM_SEEKING_AbsolutePositioning;
const DWORD R = AM_SEEKING_RelativePositioning;
const DWORD I = AM_SEEKING_IncrementalPositioning;
const DWORD T = AM_SEEKING_ReturnTime;
const LONGLONG kFrame = 400000;  // media time of one frame (media time stays selected)

// Requests in media time on a stream of 250 frames. A valid one is accepted or refused by the
// throttle; an invalid one fails validation whatever the other threads did; one that keeps the
// stored positions is invalid while the counted current frame has run past the stored stop.
enum class ESeekValidity { Valid, Invalid, Either };
struct SeekRequest {
  const char* name;
  LONGLONG llCurrent;
  DWORD dwCurrentFlags;
  LONGLONG llStop;
  DWORD dwStopFlags;
  ESeekValidity validity;
};
const SeekRequest kSeekRequests[] = {
    {"absolute current", 10 * kFrame, A, 0, 0, ESeekValidity::Valid},
    {"absolute current and stop", 100 * kFrame, A | T, 200 * kFrame, A | T, ESeekValidity::Valid},
    {"no positioning bits", 0, 0, 0, 0, ESeekValidity::Either},
    {"both past the end, clamped", 1000 * kFrame, A, 2000 * kFrame, A, ESeekValidity::Valid},
    {"incremental stop", 20 * kFrame, A, 5 * kFrame, I, ESeekValidity::Valid},
    {"relative current before the start", -1000 * kFrame, R, 0, 0, ESeekValidity::Invalid},
    {"stop equal to the current", 50 * kFrame, A, 50 * kFrame, A, ESeekValidity::Invalid},
    {"negative absolute current", -kFrame, A, 0, 0, ESeekValidity::Invalid},
};

struct SeekTally {
  std::atomic<long> lAccepted{0};
  std::atomic<long> lThrottled{0};
  std::atomic<long> lInvalid{0};
  std::atomic<long> lUnexpected{0};
  std::atomic<long> lSlowestMicroseconds{0};
  std::atomic<long> lQueryFailures{0};
};

// Calls SetPositions round the table until the deadline, counting each result.
void HammerSetPositions(IMediaSeeking* pSeeking, size_t nFirst, Clock::time_point deadline,
                        SeekTally* pTally) {
  const size_t nRequests = sizeof(kSeekRequests) / sizeof(kSeekRequests[0]);
  for (size_t i = nFirst; Clock::now() < deadline; ++i) {
    const SeekRequest& r = kSeekRequests[i % nRequests];
    LONGLONG llCurrent = r.llCurrent;
    LONGLONG llStop = r.llStop;
    const Clock::time_point t0 = Clock::now();
    const HRESULT hr = pSeeking->SetPositions(&llCurrent, r.dwCurrentFlags, &llStop, r.dwStopFlags);
    const long lMicroseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
    long lSlowest = pTally->lSlowestMicroseconds.load();
    while (lMicroseconds > lSlowest &&
           !pTally->lSlowestMicroseconds.compare_exchange_weak(lSlowest, lMicroseconds)) {
    }
    const bool bMayPass = r.validity != ESeekValidity::Invalid;
    const bool bMayFail = r.validity != ESeekValidity::Valid;
    if (bMayPass && hr == S_OK) {
      ++pTally->lAccepted;
    } else if (bMayPass && hr == E_FAIL) {
      ++pTally->lThrottled;
    } else if (bMayFail && hr == E_INVALIDARG) {
      ++pTally->lInvalid;
    } else if (++pTally->lUnexpected == 1) {
      ADD_FAILURE() << r.name << ": " << hr;  // the first one; the rest are counted
    }
  }
}

// Position queries meanwhile: always answered, always within the 32-bit frame range.
void HammerQueries(IMediaSeeking* pSeeking, Clock::time_point deadline, SeekTally* pTally) {
  while (Clock::now() < deadline) {
    LONGLONG llCurrent = -1, llStop = -1, llEarliest = -1, llLatest = -1;
    if (pSeeking->GetPositions(&llCurrent, &llStop) != S_OK ||
        pSeeking->GetAvailable(&llEarliest, &llLatest) != S_OK || llCurrent < 0 ||
        llCurrent > 0xFFFFFFFFLL * kFrame || llLatest != 249 * kFrame) {
      ++pTally->lQueryFailures;
    }
    Sleep(1);
  }
}

TEST_F(StressTest, SetPositionsFromFourThreadsWhileRunning) {
  const std::vector<BYTE> content = NumberedBytes(220 * kAudioBlock + 77);
  const std::wstring path = m_dir.File(L"seek.aes");
  ASSERT_TRUE(WriteFileBytes(path, content.data(), 20 * kAudioBlock));
  CPlayedSource played;
  ASSERT_EQ(played.Build(path), "");
  IMediaSeeking* pSeeking = played.Seeking();
  ASSERT_NE(pSeeking, nullptr);
  CChunkedWriter writer(path, std::vector<BYTE>(content.begin() + 20 * kAudioBlock, content.end()),
                        10007);
  ASSERT_TRUE(SUCCEEDED(played.graph.Run()));
  writer.Start(2);

  SeekTally tally;
  {
    CWatchdog watchdog(kStressSizes.dwSeekMs + 60000, "the repositioning threads");
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kStressSizes.dwSeekMs);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
      threads.emplace_back(HammerSetPositions, pSeeking, t * 2, deadline, &tally);
    }
    threads.emplace_back(HammerQueries, pSeeking, deadline, &tally);
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(tally.lUnexpected.load(), 0);
  EXPECT_EQ(tally.lQueryFailures.load(), 0);
  EXPECT_GT(tally.lAccepted.load(), 0);
  EXPECT_GT(tally.lThrottled.load(), 0) << "four threads never met the throttle";
  EXPECT_GT(tally.lInvalid.load(), 0);
  EXPECT_LT(tally.lSlowestMicroseconds.load(), static_cast<long>(kPromptSeconds * 1e6))
      << "a reposition waited for the writer";
  std::printf("SetPositions: %ld accepted, %ld refused by the throttle, %ld invalid\n",
              tally.lAccepted.load(), tally.lThrottled.load(), tally.lInvalid.load());

  // The stream is still alive: the rest of the file and the end arrive.
  ASSERT_TRUE(writer.Join());
  ASSERT_HR(S_OK, played.pSource->SignalEndOfWriting());
  ASSERT_TRUE(played.graph.WaitForEvent(EC_COMPLETE, kGenerous));
  ExpectEveryBlockOnce(played.pSink, content, kAudioBlock);
  EXPECT_EQ(played.pSink->BeginFlushCount(), tally.lAccepted.load());
  pSeeking->Release();
}

// Repositioning threads racing the graph's own starts and stops: every call returns one of its
// results, no stop or reposition hangs, and the worker is intact afterwards.
TEST_F(StressTest, SetPositionsWhileTheGraphStartsAndStops) {
  const std::vector<BYTE> content = NumberedBytes(60 * kAudioBlock);
  const std::wstring path = m_dir.File(L"seekcycles.aes");
  ASSERT_TRUE(WriteFileBytes(path, content.data(), 10 * kAudioBlock));
  CPlayedSource played;
  ASSERT_EQ(played.Build(path), "");
  IMediaSeeking* pSeeking = played.Seeking();
  ASSERT_NE(pSeeking, nullptr);

  SeekTally tally;
  double dMaxStop = 0;
  {
    CWatchdog watchdog(120000, "state changes racing repositioning");
    std::atomic<bool> bDone(false);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        while (!bDone.load()) {
          HammerSetPositions(pSeeking, t * 3, Clock::now() + std::chrono::milliseconds(50), &tally);
        }
      });
    }
    for (int i = 0; i < kStressSizes.nSeekStateCycles; ++i) {
      const HRESULT hr = i % 2 ? played.graph.Run() : played.graph.Pause();
      EXPECT_TRUE(SUCCEEDED(hr)) << "cycle " << i << ": " << hr;
      Sleep(static_cast<DWORD>(i % 3));
      const Clock::time_point t0 = Clock::now();
      EXPECT_HR(S_OK, played.graph.Stop()) << "cycle " << i;
      dMaxStop = std::max(dMaxStop, SecondsSince(t0));
    }
    bDone = true;
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(tally.lUnexpected.load(), 0);
  EXPECT_LT(dMaxStop, kPromptSeconds);
  EXPECT_LT(tally.lSlowestMicroseconds.load(), static_cast<long>(kPromptSeconds * 1e6));

  ASSERT_TRUE(AppendFileBytes(path, content.data() + 10 * kAudioBlock, 50 * kAudioBlock));
  ASSERT_HR(S_OK, played.pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(played.graph.Run()));
  ASSERT_TRUE(played.graph.WaitForEvent(EC_COMPLETE, kGenerous)) << "the worker did not recover";
  ExpectEveryBlockOnce(played.pSink, content, kAudioBlock);
  pSeeking->Release();
}

// --- runs from stopped under load ---------------------------------------------------------------

// Fifty plays of a small finished file, each in a new graph run from stopped while eight threads
// keep the processors busy (the end then often comes while the graph is still starting): every
// one ends with the source's EC_COMPLETE.
// Threads that spin until the object goes.
class CBusyThreads {
 public:
  explicit CBusyThreads(int n) {
    for (int t = 0; t < n; ++t) {
      m_threads.emplace_back([this] {
        volatile unsigned long count = 0;
        while (!m_bDone.load(std::memory_order_relaxed)) count = count + 1;
      });
    }
  }
  ~CBusyThreads() {
    m_bDone = true;
    for (std::thread& t : m_threads) t.join();
  }
  CBusyThreads(const CBusyThreads&) = delete;
  CBusyThreads& operator=(const CBusyThreads&) = delete;

 private:
  std::atomic<bool> m_bDone{false};
  std::vector<std::thread> m_threads;
};

TEST_F(StressTest, RunsFromStoppedUnderLoadEachComplete) {
  const std::wstring path = m_dir.File(L"small.aes");
  ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(2 * kAudioBlock + 500)));
  CBusyThreads busy(8);
  CWatchdog watchdog(300000, "runs under load");
  int nComplete = 0;
  for (int i = 0; i < 50; ++i) {
    CPlayedSource played;
    ASSERT_EQ(played.Build(path), "");
    ASSERT_HR(S_OK, played.pSource->SignalEndOfWriting());
    ASSERT_TRUE(SUCCEEDED(played.graph.Run()));
    if (played.graph.WaitForEvent(EC_COMPLETE, kGenerous)) ++nComplete;
    ASSERT_HR(S_OK, played.graph.Stop());
  }
  EXPECT_EQ(nComplete, 50);
}

// --- blocks cut short by stops and repositions -------------------------------------------------

// A counter for the pin's seek throttle that moves on a second at every read, so every request
// passes it at once.
LONGLONG SecondPerRead(void* pContext) { return *static_cast<LONGLONG*>(pContext) += 1000000; }

// 24 MiB, finished before the first Run or grown by a writer while a live-following reader
// (partial blocks) plays it: ten Run/Stop cycles 0 to 5 ms apart and then twenty repositions
// while it runs, each while the sink holds a sample in Receive (it holds every sample past a
// count that moves on with each cycle), so each cuts a delivery short. The samples the sink
// accepted are the file, every byte once, with one end of stream.
TEST_F(StressTest, StopsAndRepositionsLoseAndRepeatNoByte) {
  const struct {
    const char* name;
    bool bGrowing;
  } cases[] = {{"a finished file", false}, {"live following a growing file", true}};
  const std::vector<BYTE> content = NumberedBytes(24 * kVideoBlock + 777);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = m_dir.File(c.bGrowing ? L"cutlive.aes" : L"cut.aes");
    const size_t cbFirst = c.bGrowing ? 3 * kAudioBlock : content.size();
    ASSERT_TRUE(WriteFileBytes(path, content.data(), cbFirst));
    CPlayedSource played;
    ASSERT_EQ(played.Build(path), "");
    if (c.bGrowing) {
      ASSERT_HR(S_OK, played.pSource->SetFollowMode(ZEL_FOLLOW_ALL));
    } else {
      ASSERT_HR(S_OK, played.pSource->SignalEndOfWriting());
    }
    CChunkedWriter writer(path, std::vector<BYTE>(content.begin() + cbFirst, content.end()),
                          3 * kAudioBlock + 100);
    if (c.bGrowing) writer.Start(1);
    LONGLONG llTicks = 0;
    played.pSource->Stream()->SeekTimer().SetCounter(&SecondPerRead, &llTicks, 1000000);
    IMediaSeeking* pSeeking = played.Seeking();
    ASSERT_NE(pSeeking, nullptr);

    CWatchdog watchdog(120000, "stops and repositions");
    size_t nLimit = 0;
    for (int i = 0; i < 10; ++i) {
      nLimit += 7;
      played.pSink->BlockAfterSamples(nLimit);
      ASSERT_TRUE(SUCCEEDED(played.graph.Run())) << i;
      ASSERT_TRUE(played.pSink->WaitUntilBlocked(kGenerous)) << i;
      Sleep(static_cast<DWORD>(i % 6));
      ASSERT_HR(S_OK, played.graph.Stop()) << i;
    }
    ASSERT_TRUE(SUCCEEDED(played.graph.Run()));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(played.pSink->WaitUntilBlocked(kGenerous)) << i;
      LONGLONG llCurrent = 0;
      ASSERT_HR(S_OK,
                pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr, 0))
          << i;
      nLimit += 7;
      played.pSink->BlockAfterSamples(nLimit);
    }
    played.pSink->BlockAfterSamples(SIZE_MAX);
    ASSERT_TRUE(writer.Join());
    ASSERT_HR(S_OK, played.pSource->SignalEndOfWriting());
    ASSERT_TRUE(played.graph.WaitForEvent(EC_COMPLETE, kGenerous));
    EXPECT_EQ(played.pSink->RejectedCount(), 30u) << "every stop and reposition cut one short";
    EXPECT_TRUE(played.pSink->Bytes() == content) << "bytes lost or repeated";
    EXPECT_EQ(played.pSink->EndOfStreamCount(), 1);
    pSeeking->Release();
  }
}

// --- many filters, one signal -------------------------------------------------------------------

// Every filter shares the process's one end-of-writing event: one signal through the oldest
// filter ends every stream, video and audio alike, each with all of its bytes.
TEST_F(StressTest, ManyFiltersPlayingAtOnceAllEndOnOneSignal) {
  const OpenResources before = CountWithoutTheSlot();
  std::vector<std::wstring> paths;
  {
    const int n = kStressSizes.nFilters;
    std::vector<std::vector<BYTE>> contents;
    std::vector<std::unique_ptr<CPlayedSource>> played;
    for (int i = 0; i < n; ++i) {
      const bool bVideo = i % 2 == 0;
      const size_t cbBlock = bVideo ? kVideoBlock : kAudioBlock;
      contents.push_back(NumberedBytes((bVideo ? 3 : 20) * cbBlock + 100 + static_cast<size_t>(i)));
      paths.push_back(m_dir.File(L"many" + std::to_wstring(i) + (bVideo ? L".ves" : L".aes")));
      ASSERT_TRUE(WriteFileBytes(paths[i], contents[i].data(), contents[i].size() / 2));
      played.emplace_back(new CPlayedSource);
      ASSERT_EQ(played[i]->Build(paths[i]), "") << i;
    }
    for (int i = 0; i < n; ++i) ASSERT_TRUE(SUCCEEDED(played[i]->graph.Run())) << i;
    for (int i = 0; i < n; ++i) {
      const size_t half = contents[i].size() / 2;
      ASSERT_TRUE(AppendFileBytes(paths[i], contents[i].data() + half, contents[i].size() - half));
    }
    ASSERT_HR(S_OK, played[0]->pSource->SignalEndOfWriting());
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE("filter " + std::to_string(i));
      LONG_PTR p1 = 0;
      ASSERT_TRUE(played[i]->graph.WaitForEvent(EC_COMPLETE, kGenerous, &p1));
      EXPECT_EQ(p1, static_cast<LONG_PTR>(READ_END_OF_STREAM));
      EXPECT_TRUE(played[i]->pSink->Bytes() == contents[i]) << "the bytes differ";
      EXPECT_EQ(played[i]->pSink->EndOfStreamCount(), 1);
    }
  }
  ExpectNothingLeftOpen(before);
  for (const std::wstring& path : paths) EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
}

// --- lifetime -----------------------------------------------------------------------------------

TEST_F(StressTest, CreateLoadReleaseCyclesGiveEverythingBack) {
  const std::wstring video = m_dir.File(L"life.ves");
  const std::wstring audio = m_dir.File(L"life.aes");
  const std::wstring missing = m_dir.File(L"absent.ves");
  ASSERT_TRUE(WriteFileBytes(video, NumberedBytes(4096)));
  ASSERT_TRUE(WriteFileBytes(audio, NumberedBytes(4096)));
  struct Cycle {
    const std::wstring* path;
    bool bLoads;
  } const cycles[] = {{&video, true}, {&audio, true}, {&video, true}, {&missing, false}};

  auto oneCycle = [&](const Cycle& c) {
    CZelSourceControl* pFilter = CreateSourceFilter();
    ASSERT_NE(pFilter, nullptr);
    const HRESULT hr = pFilter->Load(c.path->c_str(), nullptr);
    EXPECT_EQ(SUCCEEDED(hr), c.bLoads) << hr;
    EXPECT_EQ(pFilter->GetPinCount(), c.bLoads ? 1 : 0);
    LPOLESTR pName = nullptr;
    EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, nullptr));
    CoTaskMemFree(pName);
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  };
  for (const Cycle& c : cycles) oneCycle(c);  // whatever the first use creates once

  const LONG lObjects = CBaseObject::ObjectsActive();
  const OpenResources before = CountWithoutTheSlot();
  for (int i = 0; i < kStressSizes.nCreateCycles; ++i) {
    oneCycle(cycles[static_cast<size_t>(i) % (sizeof(cycles) / sizeof(cycles[0]))]);
    if (HasFailure()) FAIL() << "cycle " << i;
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), lObjects);
  ExpectNothingLeftOpen(before);
  std::printf("%d cycles: %ld handles, %ld descriptors open before and after (-1: not counted)\n",
              kStressSizes.nCreateCycles, before.lHandles, before.lDescriptors);
  // Where handles cannot be counted this still shows that no file was left open: the reader
  // shares no delete access.
  EXPECT_TRUE(DeleteFileW(video.c_str())) << GetLastError();
  EXPECT_TRUE(DeleteFileW(audio.c_str())) << GetLastError();
}

}  // namespace
