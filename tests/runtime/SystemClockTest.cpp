// Conformance of CLSID_SystemClock, the graph's reference clock: time that never goes back, and
// advise requests that signal their event or semaphore (run on our clock and, under Windows, on
// the platform's own). Each test leaves its clock before closing the handles it advised.
#include "RuntimeTestUtil.h"

namespace {

constexpr DWORD kPromptMs = 10000;  // "signals promptly" bound, generous on purpose

class SystemClockTest : public rt::ComTest {
 protected:
  void SetUp() override {
    rt::ComTest::SetUp();
    ASSERT_EQ(S_OK, Create(CLSID_SystemClock, IID_IReferenceClock, &clock_));
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    semaphore_ = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    ASSERT_NE(nullptr, event_);
    ASSERT_NE(nullptr, semaphore_);
  }
  void TearDown() override {
    clock_.Reset();
    CloseHandle(event_);
    CloseHandle(semaphore_);
    rt::ComTest::TearDown();
  }
  REFERENCE_TIME Now() {
    REFERENCE_TIME t = 0;
    EXPECT_TRUE(SUCCEEDED(clock_->GetTime(&t)));
    return t;
  }

  CInterfacePtr<IReferenceClock> clock_;
  HANDLE event_ = nullptr;
  HANDLE semaphore_ = nullptr;
};

TEST_F(SystemClockTest, TimeNeverGoesBackwards) {
  EXPECT_EQ(E_POINTER, clock_->GetTime(nullptr));
  REFERENCE_TIME prev = Now();
  for (int i = 0; i < 1000; ++i) {
    REFERENCE_TIME t = Now();
    ASSERT_GE(t, prev);
    prev = t;
  }
}

TEST_F(SystemClockTest, AnAdviseDueNowSignalsItsEvent) {
  DWORD_PTR cookie = 0;
  ASSERT_EQ(S_OK, clock_->AdviseTime(Now(), 0, reinterpret_cast<HEVENT>(event_), &cookie));
  EXPECT_NE(0u, cookie);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event_, kPromptMs));
}

TEST_F(SystemClockTest, APeriodicAdviseKeepsReleasingItsSemaphore) {
  DWORD_PTR cookie = 0;
  ASSERT_EQ(S_OK, clock_->AdvisePeriodic(Now(), 100000 /* 10 ms */,
                                         reinterpret_cast<HSEMAPHORE>(semaphore_), &cookie));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore_, kPromptMs));
  // Left pending on purpose: the platform's clock under Wine hangs in its last Release after an
  // Unadvise (posix/SystemClockUnadviseTest.cpp covers Unadvise on ours).
}

TEST_F(SystemClockTest, AdviseChecksItsArguments) {
  EXPECT_EQ(E_POINTER, clock_->AdviseTime(Now(), 0, reinterpret_cast<HEVENT>(event_), nullptr));
  EXPECT_EQ(E_POINTER, clock_->AdvisePeriodic(Now(), 100000,
                                              reinterpret_cast<HSEMAPHORE>(semaphore_), nullptr));
  DWORD_PTR cookie = 0;
  EXPECT_EQ(E_INVALIDARG,
            clock_->AdvisePeriodic(Now(), 0, reinterpret_cast<HSEMAPHORE>(semaphore_), &cookie));
}

}  // namespace
