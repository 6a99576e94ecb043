// Shared pieces of the runtime tests: a COM apartment per test, garbage for output parameters,
// a creator for the runtime's classes through CoCreateInstance (our built-ins natively, the
// platform's own classes under Windows) into the shared interface owner, and the fixtures of the
// allocator and clock tests.
#pragma once

#include "Owners.h"
#include "ZelPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include "TestHResult.h"

namespace rt {

// Output parameters are pre-filled with this, so a method that forgets to write one is caught.
template <class T>
T* Garbage() {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(0xDEADBEEF));
}

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  template <class T>
  HRESULT Create(REFCLSID clsid, REFIID iid, CInterfacePtr<T>* out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out->ReceiveVoid());
  }
};

// A CLSID_MemoryAllocator per test.
class AllocatorTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_HR(S_OK, Create(CLSID_MemoryAllocator, IID_IMemAllocator, &m_pAlloc));
  }
  void TearDown() override {
    m_pAlloc.Reset();
    ComTest::TearDown();
  }

  // SetProperties with {count, size, align, prefix}, then Commit.
  void Ready(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES req{count, size, align, prefix};
    ALLOCATOR_PROPERTIES got{};
    ASSERT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
    ASSERT_HR(S_OK, m_pAlloc->Commit());
  }
  // GetBuffer into *s, its output pre-filled with garbage, which a failure must clear.
  HRESULT Get(CInterfacePtr<IMediaSample>* s, DWORD flags = 0) {
    IMediaSample** slot = s->Receive();
    *slot = Garbage<IMediaSample>();
    HRESULT hr = m_pAlloc->GetBuffer(slot, nullptr, nullptr, flags);
    if (FAILED(hr)) {
      EXPECT_EQ(nullptr, *slot);
      *slot = nullptr;
    }
    return hr;
  }

  CInterfacePtr<IMemAllocator> m_pAlloc;
};

// A CLSID_SystemClock per test, with an auto-reset event and a semaphore to advise. The clock
// goes before the handles it was advised.
class ClockTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_HR(S_OK, Create(CLSID_SystemClock, IID_IReferenceClock, &m_pClock));
    m_hEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hSemaphore.Reset(CreateSemaphoreW(nullptr, 0, 1000, nullptr));
    ASSERT_NE(nullptr, m_hEvent.Get());
    ASSERT_NE(nullptr, m_hSemaphore.Get());
  }
  void TearDown() override {
    m_pClock.Reset();
    m_hEvent.Reset();
    m_hSemaphore.Reset();
    ComTest::TearDown();
  }
  REFERENCE_TIME Now() {
    REFERENCE_TIME t = 0;
    EXPECT_TRUE(SUCCEEDED(m_pClock->GetTime(&t)));
    return t;
  }
  HEVENT Event() const { return reinterpret_cast<HEVENT>(m_hEvent.Get()); }
  HSEMAPHORE Semaphore() const { return reinterpret_cast<HSEMAPHORE>(m_hSemaphore.Get()); }

  CInterfacePtr<IReferenceClock> m_pClock;
  CScopedHandle m_hEvent;
  CScopedHandle m_hSemaphore;
};

}  // namespace rt
