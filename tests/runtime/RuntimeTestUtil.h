// Shared pieces of the runtime tests: a COM apartment per test, an owning interface pointer, and
// a creator for the runtime's classes through CoCreateInstance (our built-ins natively, the
// platform's own classes under Windows).
#pragma once

#include "ZelPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rt {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Ref() { Reset(); }
  void Reset() {
    T* p = p_;
    p_ = nullptr;
    if (p) p->Release();
  }
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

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
  HRESULT Create(REFCLSID clsid, REFIID iid, Ref<T>* out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out->OutVoid());
  }
};

}  // namespace rt
