// Linux: a real SIGINT reaches the handler (the first is a request, the second ends the process
// with 130), and a child that has exited and been reaped reads as exited.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "HostSignals.h"

namespace {

TEST(PlatformSignals, SigintTwiceEndsTheProcess) {
  EXPECT_EXIT(
      {
        if (!InstallInterruptHandler()) std::_Exit(1);
        raise(SIGINT);
        if (!InterruptRequested()) std::_Exit(2);
        raise(SIGINT);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(kInterruptedExitStatus), "");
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
