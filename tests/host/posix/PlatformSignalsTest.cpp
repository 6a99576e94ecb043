// Linux: a real SIGINT reaches the handler (the first is a request, a second one at once is the
// first delivered again, one 100 ms later ends the process with 130; the test's clock says when),
// and a child that has exited and been reaped reads as exited.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "HostSignals.h"

namespace {

std::atomic<ULONGLONG> g_ullNowMs{5000};
ULONGLONG TestClock() { return g_ullNowMs.load(); }

TEST(PlatformSignals, SigintTwiceEndsTheProcess) {
  EXPECT_EXIT(
      {
        SetInterruptClock(&TestClock);
        if (!InstallInterruptHandler()) std::_Exit(1);
        raise(SIGINT);
        if (!InterruptRequested()) std::_Exit(2);
        raise(SIGINT);  // the same moment: the first again
        std::fprintf(stderr, "still running\n");
        g_ullNowMs += kInterruptRepeatMs;
        raise(SIGINT);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(kInterruptedExitStatus), "still running");
}

TEST(PlatformSignals, AnExitedProcessReadsAsExited) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(0);
  CProcessWatch watch;
  ASSERT_TRUE(watch.Open(static_cast<DWORD>(pid)));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(watch.HasExited());
}

}  // namespace
