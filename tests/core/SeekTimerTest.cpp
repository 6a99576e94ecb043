// The seek throttle's timer on its manual clock: one call at its time and none before, a later
// time replacing an earlier one, a cancelled timer never calling, a client that sets it again
// from its call, and a prompt stop while it waits. Real time bounds only what must not hang.
#include "core/SeekTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "TestHResult.h"

namespace {

constexpr DWORD kGenerous = 10000;  // bound for what must happen
constexpr DWORD kQuiet = 300;       // how long nothing must happen

struct ManualClock {
  std::atomic<ULONGLONG> ullNow{1000};
  static ULONGLONG Read(void* pv) { return static_cast<ManualClock*>(pv)->ullNow.load(); }
};

class CCounter : public ISeekTimerClient {
 public:
  void OnSeekTimer() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nCalls;
    if (m_pAgain) m_pAgain->Set(m_dwAgain);
    m_cv.notify_all();
  }
  bool WaitFor(int n, DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                         [&] { return m_nCalls >= n; });
  }
  CSeekTimer* m_pAgain = nullptr;  // set again from the call, dwAgain later
  DWORD m_dwAgain = 0;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_nCalls = 0;
};

TEST(SeekTimer, CallsBackOnceAtItsTime) {
  ManualClock clock;
  CCounter counter;
  CSeekTimer timer;
  timer.SetClockForTesting(&ManualClock::Read, &clock);
  ASSERT_HR(S_OK, timer.Start(&counter));
  EXPECT_HR(S_FALSE, timer.Start(&counter));
  timer.Set(100);
  EXPECT_FALSE(counter.WaitFor(1, kQuiet));
  clock.ullNow += 99;
  timer.Kick();
  EXPECT_FALSE(counter.WaitFor(1, kQuiet));
  clock.ullNow += 1;
  timer.Kick();
  EXPECT_TRUE(counter.WaitFor(1, kGenerous));
  clock.ullNow += 1000;
  timer.Kick();
  EXPECT_FALSE(counter.WaitFor(2, kQuiet));
  // A later time replaces the earlier; a cancelled timer never calls.
  timer.Set(10);
  timer.Set(50);
  clock.ullNow += 10;
  timer.Kick();
  EXPECT_FALSE(counter.WaitFor(2, kQuiet));
  timer.Cancel();
  clock.ullNow += 100;
  timer.Kick();
  EXPECT_FALSE(counter.WaitFor(2, kQuiet));
  // Set again from its own call (a client whose request is not due yet by its stopwatch).
  counter.m_pAgain = &timer;
  counter.m_dwAgain = 5;
  timer.Set(0);
  EXPECT_TRUE(counter.WaitFor(2, kGenerous));
  counter.m_pAgain = nullptr;
  clock.ullNow += 5;
  timer.Kick();
  EXPECT_TRUE(counter.WaitFor(3, kGenerous));
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
}

TEST(SeekTimer, StopIsPromptWhileTheThreadWaits) {
  CCounter counter;
  CSeekTimer timer;
  for (int round = 0; round < 3; ++round) {
    ASSERT_HR(S_OK, timer.Start(&counter));
    timer.Set(60000);
    Sleep(20);  // into its wait
    const ULONGLONG t0 = GetTickCount64();
    timer.Stop();
    EXPECT_LT(GetTickCount64() - t0, 5000u) << "not waited out";
    EXPECT_FALSE(timer.IsRunning());
  }
  EXPECT_FALSE(counter.WaitFor(1, kQuiet)) << "a stop cancels";
  timer.Stop();  // idempotent
}

}  // namespace
