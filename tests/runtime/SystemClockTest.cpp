// Conformance of CLSID_SystemClock, the graph's reference clock: time that never goes back, and
// advise requests that signal their event or semaphore (run on our clock and, under Windows, on
// the platform's own). Each test leaves its clock before closing the handles it advised.
#include "RuntimeTestUtil.h"
#include "TestHResult.h"

namespace {

constexpr DWORD kPromptMs = 10000;  // "signals promptly" bound, generous on purpose

class SystemClockTest : public rt::ClockTest {};

TEST_F(SystemClockTest, TimeNeverGoesBackwards) {
  EXPECT_HR(E_POINTER, m_pClock->GetTime(nullptr));
  REFERENCE_TIME prev = Now();
  for (int i = 0; i < 1000; ++i) {
    REFERENCE_TIME t = Now();
    ASSERT_GE(t, prev);
    prev = t;
  }
}

TEST_F(SystemClockTest, AnAdviseDueNowSignalsItsEvent) {
  DWORD_PTR cookie = 0;
  ASSERT_HR(S_OK, m_pClock->AdviseTime(Now(), 0, Event(), &cookie));
  EXPECT_NE(0u, cookie);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_hEvent.Get(), kPromptMs));
}

TEST_F(SystemClockTest, APeriodicAdviseKeepsReleasingItsSemaphore) {
  DWORD_PTR cookie = 0;
  ASSERT_HR(S_OK, m_pClock->AdvisePeriodic(Now(), 100000 /* 10 ms */, Semaphore(), &cookie));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_hSemaphore.Get(), kPromptMs));
  // Left pending on purpose: the platform's clock under Wine hangs in its last Release after an
  // Unadvise (posix/SystemClockUnadviseTest.cpp covers Unadvise on ours).
}

TEST_F(SystemClockTest, AdviseChecksItsArguments) {
  EXPECT_HR(E_POINTER, m_pClock->AdviseTime(Now(), 0, Event(), nullptr));
  EXPECT_HR(E_POINTER, m_pClock->AdvisePeriodic(Now(), 100000, Semaphore(), nullptr));
  DWORD_PTR cookie = 0;
  EXPECT_HR(E_INVALIDARG, m_pClock->AdvisePeriodic(Now(), 0, Semaphore(), &cookie));
}

}  // namespace
