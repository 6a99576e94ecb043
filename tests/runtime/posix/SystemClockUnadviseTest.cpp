// Unadvise on our system clock. Native only: the platform's clock under Wine hangs in its last
// Release once a pending advise has been cancelled.
#include "../RuntimeTestUtil.h"
#include "TestHResult.h"

namespace {

constexpr REFERENCE_TIME kOneHour = 36000000000LL;

class SystemClockUnadvise : public rt::ClockTest {};

TEST_F(SystemClockUnadvise, ACancelledRequestNeverSignalsAndIsGone) {
  const REFERENCE_TIME now = Now();
  DWORD_PTR once = 0;
  DWORD_PTR periodic = 0;
  ASSERT_HR(S_OK, m_pClock->AdviseTime(now, kOneHour, Event(), &once));
  ASSERT_HR(S_OK, m_pClock->AdvisePeriodic(now + kOneHour, kOneHour, Semaphore(), &periodic));
  EXPECT_NE(once, periodic);
  EXPECT_HR(S_OK, m_pClock->Unadvise(once));
  EXPECT_HR(S_FALSE, m_pClock->Unadvise(once));
  EXPECT_HR(S_OK, m_pClock->Unadvise(periodic));
  EXPECT_HR(S_FALSE, m_pClock->Unadvise(12345));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_hEvent.Get(), 0));
}

// A one-shot advise fires once: after it signalled, its cookie is no longer pending.
TEST_F(SystemClockUnadvise, AFiredRequestIsNoLongerPending) {
  DWORD_PTR cookie = 0;
  ASSERT_HR(S_OK, m_pClock->AdviseTime(Now(), 0, Event(), &cookie));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_hEvent.Get(), 10000));
  EXPECT_HR(S_FALSE, m_pClock->Unadvise(cookie));
}

}  // namespace
