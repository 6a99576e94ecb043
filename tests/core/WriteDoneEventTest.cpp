// The end-of-writing slot: what Clear, Create, Signal and Acquire do to the one process-wide
// event, the counted holds that keep an event open for its last user, the creation failure seam,
// and concurrent use.
#include "core/WriteDoneEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "TestSeams.h"
#include "TestHResult.h"

namespace {

// The state of an event handle: set, not set, or no longer a valid handle.
DWORD Probe(HANDLE hEvent) { return WaitForSingleObject(hEvent, 0); }

class WriteDoneSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { g_hWriteDoneEvent.Clear(); }
  void TearDown() override {
    CWriteDoneSlot::SetEventFactoryForTesting(nullptr);
    g_hWriteDoneEvent.Clear();
  }
};

TEST_F(WriteDoneSlotTest, CreateInstallsAnUnsetEventThatTheSignalSetsForGood) {
  EXPECT_TRUE(g_hWriteDoneEvent.Acquire().IsEmpty());
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  const CWriteDoneHold hold = g_hWriteDoneEvent.Acquire();
  ASSERT_FALSE(hold.IsEmpty());
  EXPECT_EQ(Probe(hold.Handle()), WAIT_TIMEOUT);
  EXPECT_FALSE(hold.IsSet());
  g_hWriteDoneEvent.Signal();
  // Manual reset: it stays set for every later wait.
  EXPECT_EQ(Probe(hold.Handle()), WAIT_OBJECT_0);
  EXPECT_EQ(Probe(hold.Handle()), WAIT_OBJECT_0);
  EXPECT_TRUE(hold.IsSet());
  EXPECT_EQ(g_hWriteDoneEvent.Acquire().Handle(), hold.Handle());
}

TEST_F(WriteDoneSlotTest, SignalOnAnEmptySlotIsLost) {
  g_hWriteDoneEvent.Signal();
  EXPECT_TRUE(g_hWriteDoneEvent.Acquire().IsEmpty());
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  EXPECT_FALSE(g_hWriteDoneEvent.Acquire().IsSet());
}

// Clear and Create both let go of the old event; a hold on it keeps it open, unreachable by
// later signals, until the hold goes.
TEST_F(WriteDoneSlotTest, ReplacedEventLivesForItsHoldersOnly) {
  struct Case {
    const char* name;
    bool createAfter;  // Create (a Load) replaces it; otherwise Clear (a construction) drops it
  } cases[] = {{"Clear", false}, {"Create", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    CWriteDoneHold old = g_hWriteDoneEvent.Acquire();
    const HANDLE hOld = old.Handle();
    if (c.createAfter) {
      ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
      EXPECT_NE(g_hWriteDoneEvent.Acquire().Handle(), hOld);
    } else {
      g_hWriteDoneEvent.Clear();
      EXPECT_TRUE(g_hWriteDoneEvent.Acquire().IsEmpty());
    }
    g_hWriteDoneEvent.Signal();
    EXPECT_EQ(Probe(hOld), WAIT_TIMEOUT);  // still open, and not set
    if (c.createAfter) {
      EXPECT_TRUE(g_hWriteDoneEvent.Acquire().IsSet());
    }
    old.Reset();
    EXPECT_EQ(Probe(hOld), WAIT_FAILED);  // the last holder closed it
    g_hWriteDoneEvent.Clear();
  }
}

TEST_F(WriteDoneSlotTest, TheLastOfSeveralHoldsClosesTheEvent) {
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  CWriteDoneHold first = g_hWriteDoneEvent.Acquire();
  CWriteDoneHold second = g_hWriteDoneEvent.Acquire();
  const HANDLE hEvent = first.Handle();
  g_hWriteDoneEvent.Clear();
  CWriteDoneHold moved = std::move(first);
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(moved.Handle(), hEvent);
  second.Reset();
  EXPECT_EQ(Probe(hEvent), WAIT_TIMEOUT);
  moved = CWriteDoneHold();  // move-assigning an empty hold drops the reference
  EXPECT_EQ(Probe(hEvent), WAIT_FAILED);
}

// The loaded filter's own hold (from Create) and its shares name the slot's new event; Set on
// it sets that event also once the slot has moved on, and no other.
TEST_F(WriteDoneSlotTest, TheCreatorsHoldSetsItsOwnEventWhereverTheSlotIs) {
  CWriteDoneHold own;
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create(&own));
  EXPECT_EQ(own.Handle(), g_hWriteDoneEvent.Acquire().Handle());
  const CWriteDoneHold shared = own.Share();
  EXPECT_EQ(shared.Handle(), own.Handle());
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  const CWriteDoneHold newer = g_hWriteDoneEvent.Acquire();
  own.Set();
  EXPECT_TRUE(shared.IsSet());
  EXPECT_FALSE(newer.IsSet());
  // The slot's reference is gone with the replacement, own's with its Reset: the share keeps it.
  const HANDLE hEvent = own.Handle();
  own.Reset();
  EXPECT_EQ(Probe(hEvent), WAIT_OBJECT_0);
  CWriteDoneHold().Set();  // an empty hold sets nothing
  EXPECT_TRUE(CWriteDoneHold().Share().IsEmpty());
}

HANDLE FailWithNotEnoughMemory() {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
HANDLE FailWithNoResources() {
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return nullptr;
}
HANDLE FailWithoutError() {
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

// A failed creation reports why and leaves the slot as it was.
TEST_F(WriteDoneSlotTest, FailedCreationReportsAndLeavesTheSlotAlone) {
  struct Case {
    const char* name;
    CWriteDoneSlot::PFN_CREATE_EVENT pfn;
    HRESULT expected;
  } cases[] = {
      {"not enough memory", &FailWithNotEnoughMemory, static_cast<HRESULT>(0x80070008)},
      {"no system resources", &FailWithNoResources, static_cast<HRESULT>(0x800705AA)},
      {"no error code", &FailWithoutError, E_OUTOFMEMORY},
  };
  for (bool filled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(filled ? "slot filled" : "slot empty");
      g_hWriteDoneEvent.Clear();
      if (filled) {
        ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
      }
      const HANDLE hBefore = g_hWriteDoneEvent.Acquire().Handle();
      CWriteDoneHold hold;
      {
        CEventFactoryOverride failing(c.pfn);
        EXPECT_HR(c.expected, g_hWriteDoneEvent.Create(&hold));
      }
      EXPECT_EQ(g_hWriteDoneEvent.Acquire().Handle(), hBefore);
      EXPECT_TRUE(hold.IsEmpty());
    }
  }
  EXPECT_HR(S_OK, g_hWriteDoneEvent.Create());  // the real creation is back
}

// Holders wait while other threads replace, signal and clear the slot: every hold stays usable
// and nothing is touched after it was closed (the sanitizer builds watch this too).
TEST_F(WriteDoneSlotTest, ConcurrentUseKeepsEveryHoldValid) {
  std::atomic<bool> stop{false};
  std::atomic<int> invalid{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      if (i % 3 == 0) g_hWriteDoneEvent.Clear();
      EXPECT_HR(S_OK, g_hWriteDoneEvent.Create());
      if (i % 2 == 0) g_hWriteDoneEvent.Signal();
    }
    stop = true;
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        const CWriteDoneHold hold = g_hWriteDoneEvent.Acquire();
        g_hWriteDoneEvent.Signal();
        if (!hold.IsEmpty() && Probe(hold.Handle()) == WAIT_FAILED) ++invalid;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(invalid.load(), 0);
}

}  // namespace
