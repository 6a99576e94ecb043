// Small helpers shared by the native DirectShow runtime (allocator, clock, filter graph): an
// owning interface pointer, the conversion of Win32 millisecond time-outs to deadlines, and the
// creation functions of the runtime's objects that Builtins.cpp hands to CoCreateInstance.
// Native only, below the base classes: nothing here uses DirectShow/BaseClasses.
#pragma once

#include "ZelPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ZelRuntime {

// Holds one counted reference. Adopt() takes over a reference the caller already owns (the
// result of QueryInterface, EnumPins, ...); the pointer constructor adds its own.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept {
    T* t = p_;
    p_ = o.p_;
    o.p_ = t;
    return *this;
  }
  ~ComPtr() { Reset(); }

  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void Reset() {
    T* p = p_;
    p_ = nullptr;
    if (p) p->Release();
  }
  // For out-parameters: releases what is held, then lends the slot.
  T** Out() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// IUnknown of a runtime object that has one interface besides IUnknown: QueryInterface answers
// the two, and an atomic count that starts at 1 (the creator's reference) deletes the object on
// its last Release.
template <class I, const IID& kIid>
class SingleInterfaceObject : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }

 protected:
  SingleInterfaceObject() = default;
  virtual ~SingleInterfaceObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Queries p for interface I; an empty pointer when p is null or does not have it.
template <class I>
ComPtr<I> QueryAs(IUnknown* p, REFIID iid) {
  ComPtr<I> out;
  if (p) {
    void* v = nullptr;
    if (SUCCEEDED(p->QueryInterface(iid, &v))) out = ComPtr<I>::Adopt(static_cast<I*>(v));
  }
  return out;
}

// A Win32 time-out in milliseconds (INFINITE waits for ever) as a point on the steady clock.
class Deadline {
 public:
  explicit Deadline(DWORD ms)
      : infinite_(ms == INFINITE),
        at_(std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite_ ? 0 : ms)) {}
  // Waits on cv until pred() holds or the deadline passes; returns pred().
  template <class Pred>
  bool Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred) const {
    if (infinite_) {
      cv.wait(lock, pred);
      return true;
    }
    return cv.wait_until(lock, at_, pred);
  }
  // Milliseconds left, INFINITE for an infinite deadline.
  DWORD Remaining() const {
    if (infinite_) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        at_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  }

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point at_;
};

// The runtime's objects, created with one reference and queried for iid (the reference is
// dropped again when the query fails). No aggregation: Builtins.cpp refuses an outer unknown.
HRESULT CreateMemAllocator(REFIID iid, void** ppv);
HRESULT CreateSystemClock(REFIID iid, void** ppv);
HRESULT CreateFilterGraph(REFIID iid, void** ppv);

}  // namespace ZelRuntime
