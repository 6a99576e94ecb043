// The host programs' interrupt rule and process watch (zel_host's HostSignals): the first
// interrupt is a request that the playback sees, the second ends the process at once with exit
// status 130; a watched process that lives has not exited, one that cannot be found cannot be
// watched. The platform's own interrupt path (posix/, windows/) and an exited process are tested
// per platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HostSignals.h"

namespace {

TEST(HostSignals, TheFirstInterruptIsARequestTheSecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        if (InterruptRequested()) std::_Exit(1);
        OnInterrupt();
        if (!InterruptRequested()) std::_Exit(2);
        OnInterrupt();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(kInterruptedExitStatus), "");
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
