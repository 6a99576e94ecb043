// Unadvise on our system clock. Native only: the platform's clock under Wine hangs in its last
// Release once a pending advise has been cancelled.
#include "../RuntimeTestUtil.h"

namespace {

constexpr REFERENCE_TIME kOneHour = 36000000000LL;

TEST(SystemClockUnadvise, ACancelledRequestNeverSignalsAndIsGone) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  {
    CInterfacePtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IReferenceClock, clock.ReceiveVoid()));
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR once = 0;
    DWORD_PTR periodic = 0;
    ASSERT_EQ(S_OK, clock->AdviseTime(now, kOneHour, reinterpret_cast<HEVENT>(event), &once));
    ASSERT_EQ(S_OK, clock->AdvisePeriodic(now + kOneHour, kOneHour,
                                          reinterpret_cast<HSEMAPHORE>(semaphore), &periodic));
    EXPECT_NE(once, periodic);
    EXPECT_EQ(S_OK, clock->Unadvise(once));
    EXPECT_EQ(S_FALSE, clock->Unadvise(once));
    EXPECT_EQ(S_OK, clock->Unadvise(periodic));
    EXPECT_EQ(S_FALSE, clock->Unadvise(12345));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  }
  CloseHandle(event);
  CloseHandle(semaphore);
  CoUninitialize();
}

// A one-shot advise fires once: after it signalled, its cookie is no longer pending.
TEST(SystemClockUnadvise, AFiredRequestIsNoLongerPending) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    CInterfacePtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IReferenceClock, clock.ReceiveVoid()));
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(S_OK, clock->AdviseTime(now, 0, reinterpret_cast<HEVENT>(event), &cookie));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10000));
    EXPECT_EQ(S_FALSE, clock->Unadvise(cookie));
  }
  CloseHandle(event);
  CoUninitialize();
}

}  // namespace
