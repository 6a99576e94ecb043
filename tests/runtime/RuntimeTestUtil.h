// Shared pieces of the runtime tests: a COM apartment per test, garbage for output parameters,
// and a creator for the runtime's classes through CoCreateInstance (our built-ins natively, the
// platform's own classes under Windows) into the shared interface owner.
#pragma once

#include "Owners.h"
#include "ZelPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace rt
