// Small helpers shared by the native DirectShow runtime (allocator, clock, filter graph, filter
// mapper): the reference count and IUnknown of its objects, their creation behind
// CoCreateInstance, a query into an owner, and the conversion of Win32 millisecond time-outs to
// deadlines; and the creation functions that Builtins.cpp hands to CoCreateInstance.
// Native only, below the base classes: besides ZelPlatform.h it uses the platform's common
// owners (common/Owners.h).
#pragma once

#include "Owners.h"
#include "ZelPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace ZelRuntime {

// The atomic reference count of a runtime object. AddRef and Release return the new count; the
// object deletes itself (or, a sample, goes home) when Release returns 0.
class CRefCount {
 public:
  explicit CRefCount(ULONG cInitial) : m_cRef(cInitial) {}
  ULONG AddRef() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() { return m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // Release that calls onLast() when the count reaches 0: the object's own Release passes what
  // it does then (delete this), and touches nothing after it.
  template <class OnLast>
  ULONG Release(OnLast onLast) {
    const ULONG cRef = Release();
    if (cRef == 0) onLast();
    return cRef;
  }
  // Only while nobody else holds a reference.
  void Set(ULONG cRef) { m_cRef.store(cRef, std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> m_cRef;
};

// QueryInterface of an object whose only interface besides IUnknown is I (iid).
template <class I>
HRESULT QuerySingleInterface(I* pObject, REFIID iid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == iid) {
    *ppv = pObject;
    pObject->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// IUnknown of a runtime object that has one interface besides IUnknown: QueryInterface answers
// the two, and a count that starts at 1 (the creator's reference) deletes the object on its last
// Release.
template <class I, const IID& kIid>
class CSingleInterfaceObject : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QuerySingleInterface<I>(this, kIid, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_cRef.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    return m_cRef.Release([this] { delete this; });
  }
  // The second construction step of CreateObject, for objects that can fail to set up.
  HRESULT Init() { return S_OK; }

 protected:
  CSingleInterfaceObject() = default;
  virtual ~CSingleInterfaceObject() = default;

 private:
  CRefCount m_cRef{1};
};

// The creation function behind CoCreateInstance for a runtime class T: a new object holding the
// creator's reference, Init(), then QueryInterface for iid. The creator's reference is dropped
// again, so an object whose Init or query fails is destroyed. No aggregation (Builtins.cpp).
template <class T>
HRESULT CreateObject(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  T* pObject = new (std::nothrow) T;
  if (!pObject) return E_OUTOFMEMORY;
  HRESULT hr = pObject->Init();
  if (SUCCEEDED(hr)) hr = pObject->QueryInterface(iid, ppv);
  pObject->Release();
  return hr;
}

// Queries p for interface I; an empty owner when p is null or does not have it.
template <class I>
CInterfacePtr<I> QueryAs(IUnknown* p, REFIID iid) {
  CInterfacePtr<I> out;
  void* pv = nullptr;
  if (p && SUCCEEDED(p->QueryInterface(iid, &pv))) out.Attach(static_cast<I*>(pv));
  return out;
}

// A Win32 time-out in milliseconds (INFINITE waits for ever) as a point on the steady clock.
class CDeadline {
 public:
  explicit CDeadline(DWORD ms)
      : m_bInfinite(ms == INFINITE),
        m_at(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_bInfinite ? 0 : ms)) {}
  // Waits on cv until pred() holds or the deadline passes; returns pred().
  template <class Pred>
  bool Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred) const {
    if (m_bInfinite) {
      cv.wait(lock, pred);
      return true;
    }
    return cv.wait_until(lock, m_at, pred);
  }
  // Milliseconds left, INFINITE for an infinite deadline.
  DWORD Remaining() const {
    if (m_bInfinite) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_at - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  }

 private:
  bool m_bInfinite;
  std::chrono::steady_clock::time_point m_at;
};

// The runtime's objects (CreateObject of each class).
HRESULT CreateSystemClock(REFIID iid, void** ppv);
HRESULT CreateFilterGraph(REFIID iid, void** ppv);

}  // namespace ZelRuntime
