// CAMThread's command handshake and the locking and event utilities.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <thread>

#include "streams.h"
#include "TestHResult.h"

namespace {

const DWORD kExit = 99;

// Answers each command with ten times its value; before replying it signals m_evGot and waits
// for m_evGate when gated.
class CEchoThread : public CAMThread {
 public:
  CEchoThread() : m_evGot(FALSE), m_evGate(TRUE) { m_evGate.Set(); }
  CAMEvent m_evGot;
  CAMEvent m_evGate;
  std::atomic<int> m_commands{0};
  // After replying to kExit the worker waits for *m_pHold, then sets *m_pFinished (both owned by
  // the test, so they outlive the thread object).
  CAMEvent* m_pHold = nullptr;
  std::atomic<bool>* m_pFinished = nullptr;

 protected:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD cmd = GetRequest();
      m_commands++;
      m_evGot.Set();
      m_evGate.Wait();
      Reply(cmd * 10);
      if (cmd == kExit) {
        if (m_pHold != nullptr) m_pHold->Wait();
        if (m_pFinished != nullptr) *m_pFinished = true;
        return 0;
      }
    }
  }
};

// Peeks with CheckRequest before taking the command.
class CPeekThread : public CAMThread {
 public:
  CAMEvent m_evPeeked;
  CAMEvent m_evTake;
  DWORD m_peeked = 0;
  BOOL m_secondPeek = FALSE;

 protected:
  DWORD ThreadProc() override {
    while (!CheckRequest(&m_peeked)) Sleep(1);
    // Still pending after a peek.
    m_secondPeek = CheckRequest(nullptr);
    m_evPeeked.Set();
    m_evTake.Wait();
    DWORD cmd = GetRequest();
    Reply(cmd + 1);
    return 0;
  }
};

}  // namespace

TEST(AMThread, CallWorkerWithoutThreadFailsAtOnce) {
  CEchoThread thread;
  EXPECT_FALSE(thread.ThreadExists());
  EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL));
  EXPECT_EQ(thread.m_commands.load(), 0);
}

TEST(AMThread, SenderBlocksUntilTheWorkerReplies) {
  CEchoThread thread;
  ASSERT_TRUE(thread.Create());
  EXPECT_TRUE(thread.ThreadExists());
  EXPECT_FALSE(thread.Create());  // one thread at a time

  thread.m_evGate.Reset();
  std::atomic<bool> returned(false);
  DWORD reply = 0;
  std::thread sender([&] {
    reply = thread.CallWorker(7);
    returned = true;
  });
  ASSERT_TRUE(thread.m_evGot.Wait(10000));
  // The worker holds the command and has not replied: the sender is still inside CallWorker.
  EXPECT_FALSE(returned.load());
  thread.m_evGate.Set();
  sender.join();
  EXPECT_EQ(reply, 70u);

  EXPECT_EQ(thread.CallWorker(kExit), kExit * 10);
  thread.Close();
  EXPECT_FALSE(thread.ThreadExists());
  EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL));
}

TEST(AMThread, CommandsFromSeveralSendersAreSerialised) {
  CEchoThread thread;
  ASSERT_TRUE(thread.Create());
  const int kSenders = 4;
  const int kEach = 50;
  std::atomic<int> wrong(0);
  std::thread senders[kSenders];
  for (int s = 0; s < kSenders; s++) {
    senders[s] = std::thread([&, s] {
      for (int i = 0; i < kEach; i++) {
        DWORD cmd = static_cast<DWORD>(s * 1000 + i + 1);
        if (thread.CallWorker(cmd) != cmd * 10) wrong++;
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(thread.m_commands.load(), kSenders * kEach);
  thread.CallWorker(kExit);
  thread.Close();
}

TEST(AMThread, CheckRequestPeeksWithoutTakingTheCommand) {
  CPeekThread thread;
  ASSERT_TRUE(thread.Create());
  DWORD reply = 0;
  std::thread sender([&] { reply = thread.CallWorker(41); });
  ASSERT_TRUE(thread.m_evPeeked.Wait(10000));
  EXPECT_EQ(thread.m_peeked, 41u);
  EXPECT_TRUE(thread.m_secondPeek);
  EXPECT_EQ(thread.GetRequestParam(), 41u);
  thread.m_evTake.Set();
  sender.join();
  EXPECT_EQ(reply, 42u);
  thread.Close();
}

// The worker is still busy after its last reply; destroying the thread object must wait for it.
// (A destructor that did not wait would be seen here almost always, never falsely.)
TEST(AMThread, DestructorWaitsForTheThread) {
  CAMEvent hold(TRUE);
  std::atomic<bool> finished(false);
  std::thread releaser;
  {
    CEchoThread thread;
    thread.m_pHold = &hold;
    thread.m_pFinished = &finished;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(kExit), kExit * 10);
    EXPECT_FALSE(finished.load());
    releaser = std::thread([&] {
      Sleep(50);
      hold.Set();
    });
  }
  EXPECT_TRUE(finished.load());
  releaser.join();
}

TEST(WxUtil, EventsAndRecursiveLock) {
  CAMEvent autoReset(FALSE);
  EXPECT_FALSE(autoReset.Check());
  autoReset.Set();
  EXPECT_TRUE(autoReset.Check());
  EXPECT_FALSE(autoReset.Check());  // consumed by the first wait

  CAMEvent manual(TRUE);
  manual.Set();
  EXPECT_TRUE(manual.Check());
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Check());
  EXPECT_NE(static_cast<HANDLE>(manual), static_cast<HANDLE>(nullptr));

  CCritSec cs;
  {
    CAutoLock outer(&cs);
    CAutoLock inner(&cs);  // a CCritSec may be re-entered by its owner
  }
  std::atomic<bool> taken(false);
  std::thread other([&] {
    CAutoLock lock(&cs);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(WxUtil, WideStringCopyForCaller) {
  LPWSTR psz = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(0xDEADBEEF));
  ASSERT_HR(S_OK, AMGetWideString(L"Out", &psz));
  EXPECT_STREQ(psz, L"Out");
  CoTaskMemFree(psz);
  EXPECT_HR(E_POINTER, AMGetWideString(L"x", nullptr));
  psz = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(0xDEADBEEF));
  EXPECT_HR(E_POINTER, AMGetWideString(nullptr, &psz));
  EXPECT_EQ(psz, nullptr);
}
