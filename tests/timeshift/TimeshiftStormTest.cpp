// Seek storms in the timeshift mode: two threads calling SetPositions as fast as they can (so
// that some requests pass the throttle and some wait for its timer), with and without a third
// thread cycling the graph through Stop, Pause and Run. The pin's pauses at the two windows of its
// position lock are switched on, which makes any wait of a lock holder for the worker, while the
// worker waits for that lock, certain to be met instead of rare. No call may hang (a watchdog
// turns a hang into a failure), every request succeeds, and the worker still plays afterwards.
#include <atomic>
#include <thread>
#include <vector>

#include "TestWatchdog.h"
#include "TimeshiftFixture.h"

namespace timeshift {
namespace {

constexpr DWORD kLockPauseMs = 2;
constexpr int kSeeksPerThread = 150;
constexpr DWORD kStormBoundMs = 60000;  // a hang, not a slow machine

class TimeshiftStormTest : public TimeshiftTest {
 protected:
  void Storm(bool bStateChanges) {
    // Forty copies of the clip: a pass of some fifteen blocks, so the worker is mostly filling.
    Stream stream = StreamNamed("clip");
    const Bytes clip = stream.bytes;
    for (int i = 1; i < 40; ++i) stream.bytes.insert(stream.bytes.end(), clip.begin(), clip.end());
    Open(stream);
    if (HasFatalFailure()) return;
    // The real stopwatch: close requests wait for the throttle's timer, as a host's would.
    m_play.Pin()->SeekTimer().SetCounter(nullptr, nullptr, 0);
    m_play.Pin()->SetLockPauseForTesting(kLockPauseMs);
    ASSERT_HR(S_OK, m_play.Graph().Run());
    std::atomic<int> nFailed{0};
    {
      CWatchdog watchdog(kStormBoundMs, "a timeshift seek storm");
      std::atomic<int> nSeekersLeft{2};
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kSeeksPerThread; ++i) {
            LONGLONG llTime = ((i * 7 + t * 31) % 400) * kSecond;
            if (Seeking()->SetPositions(&llTime, A, nullptr, N) != S_OK) ++nFailed;
            // Gaps now and then, as a dragged seek bar has: the throttle's timer then applies
            // the request that waits, not the next request.
            Sleep(static_cast<DWORD>((i * 5 + t) % 11));
          }
          --nSeekersLeft;
        });
      }
      if (bStateChanges) {
        threads.emplace_back([&] {
          for (int i = 0; nSeekersLeft > 0; ++i) {
            const HRESULT hr = i % 3 == 0   ? m_play.Graph().Stop()
                               : i % 3 == 1 ? m_play.Graph().Pause()
                                            : m_play.Graph().Run();
            if (FAILED(hr)) ++nFailed;
            Sleep(15);  // seeks while stopped, paused and running
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      m_play.Pin()->SetLockPauseForTesting(0);
      ASSERT_HR(S_OK, m_play.Graph().Run());
    }
    EXPECT_EQ(nFailed.load(), 0);
    // The worker survived: played from the start after a stop, it delivers the whole stream.
    ASSERT_HR(S_OK, m_play.Graph().Stop());
    ASSERT_HR(S_OK, m_play.Seek(0, A));
    m_play.Sink()->ClearRecords();
    ASSERT_HR(S_OK, m_play.Graph().Run());
    ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
    EXPECT_TRUE(m_play.LastPassBytes() == m_stream.bytes);
    ASSERT_HR(S_OK, m_play.Graph().Stop());
  }
};

TEST_F(TimeshiftStormTest, TwoSeekingThreadsNeverHang) { Storm(false); }

TEST_F(TimeshiftStormTest, SeekingThreadsAndStateChangesNeverHang) { Storm(true); }

}  // namespace
}  // namespace timeshift
