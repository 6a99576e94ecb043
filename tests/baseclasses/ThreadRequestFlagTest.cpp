// CAMThread's pending-command flag: a worker that peeks with CheckRequest (as a source stream
// does once per sample) may see and answer a command before the sender has set the request
// event. Such a command must be answered exactly once, and the late event must not show up as a
// second command when the worker later blocks in GetRequest.
#include <gtest/gtest.h>

#include <atomic>

#include "streams.h"

namespace {

const DWORD kPolled = 2000;
const DWORD kExit = 0xE0F;

class CPollThenBlockThread : public CAMThread {
 public:
  CAMEvent m_evTaken;  // auto reset: GetRequest returned a command
  std::atomic<DWORD> m_blockingCommands{0};

 protected:
  DWORD ThreadProc() override {
    for (DWORD i = 0; i < kPolled; ++i) {
      DWORD cmd = 0;
      while (!CheckRequest(&cmd)) SwitchToThread();
      Reply(cmd + 1);
    }
    for (;;) {
      const DWORD cmd = GetRequest();
      ++m_blockingCommands;
      m_evTaken.Set();
      Reply(cmd + 1);
      if (cmd == kExit) return 0;
    }
  }
};

TEST(ThreadRequestFlag, PeekedCommandsAreAnsweredOnceAndLeaveNoPhantom) {
  CPollThenBlockThread thread;
  ASSERT_TRUE(thread.Create());
  for (DWORD i = 0; i < kPolled; ++i) {
    ASSERT_EQ(thread.CallWorker(i), i + 1);
  }
  // The worker now blocks in GetRequest: nothing may come out of it before the next command.
  EXPECT_FALSE(thread.m_evTaken.Wait(200));
  EXPECT_EQ(thread.m_blockingCommands.load(), 0u);
  EXPECT_EQ(thread.CallWorker(kExit), kExit + 1);
  thread.Close();
  EXPECT_EQ(thread.m_blockingCommands.load(), 1u);
}

}  // namespace
