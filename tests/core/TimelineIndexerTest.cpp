// The timeline's indexer: catching up on the caller's thread with what the writer has written,
// its thread following a writer (nothing is delivered anywhere), the length calls spaced by its
// clock and the final one once for good, a prompt stop and a restart, and a file
// indexed from its start when Load left no index. Clocks are the manual seam; real time bounds
// only what must not hang.
#include "core/SourceFile.h"
#include "core/TimelineIndexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "TestFiles.h"
#include "TestHResult.h"
#include "TestWait.h"
#include "TimelineReference.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr DWORD kGenerous = 10000;  // bound for what must happen
constexpr DWORD kQuiet = 300;       // how long nothing must happen

// What the indexer's thread tells, in order.
class CRecorder : public ITimelineObserver {
 public:
  void OnTimelineLength(bool bFinal) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(bFinal ? 'F' : 'L');
    m_cv.notify_all();
  }
  // Waits until the calls of that kind number n.
  bool WaitFor(char kind, size_t n, DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                         [&] { return CountLocked(kind) >= n; });
  }
  size_t Count(char kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountLocked(kind);
  }
  std::string Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::string(m_calls.begin(), m_calls.end());
  }

 private:
  size_t CountLocked(char kind) const {
    size_t n = 0;
    for (char c : m_calls) n += c == kind ? 1 : 0;
    return n;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<char> m_calls;
};

struct ManualClock {
  std::atomic<ULONGLONG> ullNow{1000};
  static ULONGLONG Read(void* pv) { return static_cast<ManualClock*>(pv)->ullNow.load(); }
};

class TimelineIndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.IsValid());
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    SYNTHETIC_VIDEO video;
    video.nGroups = 20;
    m_stream = SyntheticVideo(video);
    m_path = m_dir.File(L"growing.ves");
  }
  void TearDown() override {
    m_indexer.Stop();
    g_hWriteDoneEvent.Clear();
  }

  // The file holds the stream's first cb bytes; the timeline has no index yet (as after a Load
  // with a sidecar) and the indexer is attached to both.
  void Begin(size_t cb) {
    ASSERT_TRUE(WriteFileBytes(m_path, m_stream.data(), cb));
    m_timeline.Adopt(CStreamIndex(), m_kind);
    ASSERT_HR(S_OK, m_source.Resolve(m_path.c_str()));
    m_indexer.Attach(&m_timeline, &m_source);
    m_written = cb;
  }
  void AppendTo(size_t cb) {
    ASSERT_TRUE(AppendFileBytes(m_path, m_stream.data() + m_written, cb - m_written));
    m_written = cb;
  }
  // The duration of the stream's first cb bytes.
  LONGLONG DurationOf(size_t cb) {
    const Bytes part(m_stream.begin(), m_stream.begin() + static_cast<ptrdiff_t>(cb));
    return ReferenceDuration(ReferenceProbe(part, m_kind, 0), m_kind);
  }
  // The stream cut after its k-th GOP (each 572 bytes: see SyntheticVideo).
  static size_t Gops(size_t k) { return 572 * k; }

  CTempFolder m_dir;
  ESourceKind m_kind = ESourceKind::Video;
  Bytes m_stream;
  std::wstring m_path;
  size_t m_written = 0;
  CSourceFile m_source;
  CStreamTimeline m_timeline;
  CTimelineIndexer m_indexer;  // after the source and the timeline, so it is stopped first
  CRecorder m_recorder;
};

TEST_F(TimelineIndexerTest, CatchUpReadsWhatIsWrittenOnTheCallersThread) {
  Begin(Gops(2) + 100);
  EXPECT_EQ(m_timeline.Duration(), 0);
  EXPECT_HR(S_OK, m_indexer.CatchUp());
  EXPECT_EQ(m_timeline.IndexedEnd(), static_cast<LONGLONG>(Gops(2) + 100));
  EXPECT_EQ(m_timeline.Duration(), DurationOf(Gops(2) + 100));
  EXPECT_HR(S_FALSE, m_indexer.CatchUp()) << "nothing new";
  AppendTo(Gops(7) + 3);
  EXPECT_HR(S_OK, m_indexer.CatchUp());
  EXPECT_EQ(m_timeline.Duration(), DurationOf(Gops(7) + 3));
  AppendTo(m_stream.size());
  EXPECT_HR(S_OK, m_indexer.CatchUp());
  EXPECT_EQ(m_timeline.Duration(), 240 * 400000);
  EXPECT_EQ(m_timeline.EntryAt(1LL << 40).llOffset, static_cast<LONGLONG>(Gops(19)));
}

// A damaged audio recording as it is written: each catch-up walks on from where the last stopped,
// across the garbage, a damaged header and free-format frames, to the duration of what is there.
// Cuts inside a header, before a candidate's follower, within a free-format frame.
TEST_F(TimelineIndexerTest, CatchUpWalksOnAcrossDamageAsItIsWritten) {
  m_kind = ESourceKind::Audio;
  m_stream = MixedAudio();
  m_path = m_dir.File(L"growing.aes");
  // 120 x 417 bytes, then the garbage (its lone header at 50050), 50 x 384, the damaged frame at
  // 70240, 50 x 384, 60 x 384, the free-format frames from 112864, the last run from 132864.
  const size_t cuts[] = {5000,  50052,  50460,  51042,  51426,  70242,
                         70700, 113114, 113366, 132964, 140000, m_stream.size()};
  Begin(cuts[0]);
  LONGLONG llBefore = 0;
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    AppendTo(cut);
    EXPECT_HR(S_OK, m_indexer.CatchUp());
    EXPECT_EQ(m_timeline.IndexedEnd(), static_cast<LONGLONG>(cut));
    EXPECT_EQ(m_timeline.Duration(), DurationOf(cut));
    EXPECT_GE(m_timeline.Duration(), llBefore);
    llBefore = m_timeline.Duration();
  }
  EXPECT_EQ(m_timeline.FrameCount(), MIXED_AUDIO_FRAMES);
  EXPECT_EQ(m_timeline.Duration(), ReferenceAudioTime(120 * 368640 + 100 * 338688 + 60 * 169344 +
                                                      39 * 368640 + 20 * 508032));
}

TEST_F(TimelineIndexerTest, AMissingFileIsTheOpensError) {
  m_timeline.Adopt(CStreamIndex(), ESourceKind::Video);
  ASSERT_HR(S_OK, m_source.Resolve(m_dir.File(L"missing.ves").c_str()));
  m_indexer.Attach(&m_timeline, &m_source);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), m_indexer.CatchUp());
  EXPECT_EQ(m_timeline.Duration(), 0);
}

// The thread keeps the index up with the writer by itself and says so; the end of writing makes
// the length final, once.
TEST_F(TimelineIndexerTest, TheThreadFollowsTheWriter) {
  Begin(Gops(1));
  ASSERT_HR(S_OK, m_indexer.Start(&m_recorder));
  EXPECT_TRUE(m_indexer.IsRunning());
  EXPECT_HR(S_FALSE, m_indexer.CatchUp()) << "the thread's job now";
  for (size_t k = 2; k <= 20; k += 6) {
    AppendTo(Gops(k) - 1);
    const LONGLONG want = DurationOf(Gops(k) - 1);
    EXPECT_TRUE(WaitUntil([&] { return m_timeline.Duration() == want; }, kGenerous)) << k;
  }
  EXPECT_TRUE(m_recorder.WaitFor('L', 1, kGenerous));
  AppendTo(m_stream.size());
  g_hWriteDoneEvent.Signal();
  ASSERT_TRUE(m_recorder.WaitFor('F', 1, kGenerous));
  EXPECT_EQ(m_timeline.Duration(), 240 * 400000) << "what was written before the signal";
  EXPECT_FALSE(m_recorder.WaitFor('F', 2, kQuiet));
  m_indexer.Stop();
  EXPECT_FALSE(m_indexer.IsRunning());
  // A later thread has nothing more to say.
  ASSERT_HR(S_OK, m_indexer.Start(&m_recorder));
  EXPECT_FALSE(m_recorder.WaitFor('F', 2, kQuiet));
  const std::string calls = m_recorder.Calls();
  EXPECT_EQ(calls.back(), 'F') << calls;
}

TEST_F(TimelineIndexerTest, LengthCallsAreSpacedByTheClock) {
  ManualClock clock;
  m_indexer.SetClockForTesting(&ManualClock::Read, &clock);
  Begin(Gops(1));
  ASSERT_HR(S_OK, m_indexer.CatchUp());
  ASSERT_HR(S_OK, m_indexer.Start(&m_recorder));
  EXPECT_FALSE(m_recorder.WaitFor('L', 1, kQuiet)) << "nothing has grown since Start";
  AppendTo(Gops(2));
  ASSERT_TRUE(m_recorder.WaitFor('L', 1, kGenerous)) << "the first growth is told at once";
  AppendTo(Gops(3));
  ASSERT_TRUE(WaitUntil([&] { return m_timeline.Duration() == DurationOf(Gops(3)); }, kGenerous));
  EXPECT_FALSE(m_recorder.WaitFor('L', 2, kQuiet));
  clock.ullNow += CTimelineIndexer::LENGTH_EVENT_MILLISECONDS - 1;
  m_indexer.Kick();
  EXPECT_FALSE(m_recorder.WaitFor('L', 2, kQuiet));
  clock.ullNow += 1;
  m_indexer.Kick();
  EXPECT_TRUE(m_recorder.WaitFor('L', 2, kGenerous));
  // The final call keeps the spacing too.
  AppendTo(Gops(4));
  g_hWriteDoneEvent.Signal();
  EXPECT_FALSE(m_recorder.WaitFor('F', 1, kQuiet));
  clock.ullNow += CTimelineIndexer::LENGTH_EVENT_MILLISECONDS;
  m_indexer.Kick();
  EXPECT_TRUE(m_recorder.WaitFor('F', 1, kGenerous));
  EXPECT_EQ(m_recorder.Calls(), "LLF");
  EXPECT_EQ(m_timeline.Duration(), DurationOf(Gops(4)));
}

TEST_F(TimelineIndexerTest, StopIsPromptWhileTheThreadWaits) {
  Begin(Gops(3));
  for (int round = 0; round < 3; ++round) {
    ASSERT_HR(S_OK, m_indexer.Start(&m_recorder));
    EXPECT_HR(S_FALSE, m_indexer.Start(&m_recorder));
    ASSERT_TRUE(WaitUntil([&] { return m_timeline.Duration() == DurationOf(Gops(3)); }, kGenerous));
    Sleep(20);  // into its wait
    const ULONGLONG t0 = GetTickCount64();
    m_indexer.Stop();
    EXPECT_LT(GetTickCount64() - t0, 5000u) << "not waited out";
    EXPECT_FALSE(m_indexer.IsRunning());
  }
  m_indexer.Stop();  // idempotent
}

}  // namespace
