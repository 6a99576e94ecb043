// The host programs' interrupt rule and process watch (zel_host's HostSignals): the first
// interrupt is a request that the playback sees, a second one 100 ms or more after it ends the
// process at once with exit status 130, one sooner is the first delivered again (the test's clock
// says when each comes); a watched process that lives has not exited, one that cannot be found
// cannot be watched. The platform's own interrupt path (posix/, windows/) and an exited process
// are tested per platform.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "HostSignals.h"

namespace {

std::atomic<ULONGLONG> g_ullNowMs{5000};
ULONGLONG TestClock() { return g_ullNowMs.load(); }

TEST(HostSignals, TheFirstInterruptIsARequestTheSecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        SetInterruptClock(&TestClock);
        if (InterruptRequested()) std::_Exit(1);
        OnInterrupt();
        if (!InterruptRequested()) std::_Exit(2);
        g_ullNowMs += kInterruptRepeatMs;
        OnInterrupt();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(kInterruptedExitStatus), "");
}

// The same interrupt delivered twice (timeout -s INT, a group kill) at once, and again up to
// 99 ms after the first: still the first's graceful end; the next one 100 ms after the first ends
// the process.
TEST(HostSignals, InterruptsWithin100MsOfTheFirstAreTheFirst) {
  EXPECT_EXIT(
      {
        SetInterruptClock(&TestClock);
        OnInterrupt();
        OnInterrupt();
        g_ullNowMs += kInterruptRepeatMs - 1;
        OnInterrupt();
        if (!InterruptRequested()) std::_Exit(1);
        std::fprintf(stderr, "still running\n");
        g_ullNowMs += 1;
        OnInterrupt();
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(kInterruptedExitStatus), "still running");
}

TEST(HostSignals, ALiveProcessHasNotExitedAndNoneCannotBeWatched) {
  CProcessWatch self;
  ASSERT_TRUE(self.Open(GetCurrentProcessId()));
  EXPECT_TRUE(self.IsOpen());
  EXPECT_FALSE(self.HasExited());
  CProcessWatch none;
  EXPECT_FALSE(none.Open(0));
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.HasExited());
}

}  // namespace
