// Small helpers shared by the native DirectShow runtime (allocator, clock, filter graph): the
// IUnknown of single-interface objects, a query into an owner, the conversion of Win32
// millisecond time-outs to deadlines, and the creation functions of the runtime's objects that
// Builtins.cpp hands to CoCreateInstance.
// Native only, below the base classes: of DirectShow/BaseClasses it uses only the header-only
// Owners.h.
#pragma once

#include "Owners.h"
#include "ZelPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ZelRuntime {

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

// Queries p for interface I; an empty owner when p is null or does not have it.
template <class I>
CInterfacePtr<I> QueryAs(IUnknown* p, REFIID iid) {
  CInterfacePtr<I> out;
  void* pv = nullptr;
  if (p && SUCCEEDED(p->QueryInterface(iid, &pv))) out.Attach(static_cast<I*>(pv));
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
