// Events, semaphores and the waits on every waitable object; critical sections; interlocked
// operations. All waitable state lives under WaitLock() (see Win32Internal.h); waits block on a
// condition variable per waiting thread against the monotonic clock, never polling.
#include "Win32Internal.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace zel::win32 {
namespace {

// Implements Win32 events, semaphores, waits, critical sections and interlocked calls on the C++
// standard library. Handles resolve to shared objects whose signal state is read and changed under
// WaitLock(): a set or release changes the state and notifies, and WaitOn tests its objects again
// and consumes what it was granted before giving up that lock. Critical sections stand apart from
// this, each a recursive mutex built inside the caller's own structure. Interlocked operations
// share a separate process-wide mutex.
class CEvent : public CWaitable {
 public:
  CEvent(bool manualReset, bool signaled)
      : CWaitable(EObjectKind::Event), m_bManualReset(manualReset), m_bSignaled(signaled) {}
  bool IsSignaledLocked() const override { return m_bSignaled; }
  void ConsumeLocked() override {
    // An auto-reset event is cleared by the wait that takes it, so one set lets one wait through;
    // a manual-reset event stays set until ResetEvent.
    if (!m_bManualReset) m_bSignaled = false;
  }
  void SetLocked(bool signaled) {
    m_bSignaled = signaled;
    if (signaled) NotifyLocked();
  }

 private:
  const bool m_bManualReset;
  bool m_bSignaled;
};

class CSemaphore : public CWaitable {
 public:
  CSemaphore(LONG count, LONG maximum)
      : CWaitable(EObjectKind::Semaphore), m_lCount(count), m_lMaximum(maximum) {}
  bool IsSignaledLocked() const override { return m_lCount > 0; }
  // Needs no check of its own: WaitOn consumes only after IsSignaledLocked() under the same lock,
  // so the count cannot drop below zero.
  void ConsumeLocked() override { --m_lCount; }
  // False (nothing changed) when the release would pass the maximum.
  bool ReleaseLocked(LONG release, LONG* previous) {
    // Subtracting cannot overflow because 0 <= m_lCount <= m_lMaximum, while adding release to the
    // count could. With maximum 10 and count 8, a release of 3 is refused and 2 passes.
    if (release > m_lMaximum - m_lCount) return false;
    *previous = m_lCount;
    m_lCount += release;
    NotifyLocked();
    return true;
  }

 private:
  LONG m_lCount;
  const LONG m_lMaximum;
};

bool NameRefused(const void* name) {
  if (name == nullptr) return false;
  SetLastError(ERROR_NOT_SUPPORTED);
  return true;
}

// A new object under a new handle, the last error cleared on success as the creation functions
// do.
HANDLE Publish(std::shared_ptr<CWaitable> object) {
  HANDLE handle = InsertHandle(std::move(object));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE NewEvent(BOOL manualReset, BOOL initialState) {
  return Publish(std::shared_ptr<CEvent>(new (std::nothrow)
                                             CEvent(manualReset != FALSE, initialState != FALSE)));
}

HANDLE NewSemaphore(LONG initial, LONG maximum) {
  // Establishes the range 0 <= count <= maximum that ReleaseLocked's subtraction depends on.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Publish(std::shared_ptr<CSemaphore>(new (std::nothrow) CSemaphore(initial, maximum)));
}

BOOL SetEventState(HANDLE hEvent, bool signaled) {
  // The shared reference keeps the event alive through the call even if another thread closes the
  // handle meanwhile.
  std::shared_ptr<CEvent> event = LookupHandleAs<CEvent>(hEvent, EObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  event->SetLocked(signaled);
  return TRUE;
}

// The kind test is what makes the static cast valid. A new waitable kind must be added to the
// switch, or waits on it fail with ERROR_INVALID_HANDLE.
std::shared_ptr<CWaitable> LookupWaitable(HANDLE handle) {
  std::shared_ptr<CKernelObject> object = LookupHandle(handle);
  if (!object) return nullptr;
  switch (object->Kind()) {
    case EObjectKind::Event:
    case EObjectKind::Semaphore:
    case EObjectKind::Thread:
      return std::static_pointer_cast<CWaitable>(object);
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
}

// Waits on objects[0..count) with WaitLock() not held by the caller.
DWORD WaitOn(const std::vector<std::shared_ptr<CWaitable>>& objects, bool waitAll,
             DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool forever = milliseconds == INFINITE;
  // Fixed once, before the loop, so wake-ups that find nothing to take do not lengthen the
  // time-out.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  Waiter waiter;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;

  std::unique_lock<std::mutex> lock(WaitLock());
  // Every wake-up tests again from the start, as it may be spurious or another thread may have
  // consumed the state first.
  for (;;) {
    if (waitAll) {
      // Nothing is consumed until all objects are signaled at the same moment, so a partly
      // signaled set stays available to other waiters.
      const bool all =
          std::all_of(objects.begin(), objects.end(),
                      [](const std::shared_ptr<CWaitable>& o) { return o->IsSignaledLocked(); });
      if (all) {
        for (const std::shared_ptr<CWaitable>& o : objects) o->ConsumeLocked();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      // The lowest signaled index wins. With objects 1 and 3 signaled the result is WAIT_OBJECT_0
      // + 1, and object 3 keeps its state.
      auto it =
          std::find_if(objects.begin(), objects.end(),
                       [](const std::shared_ptr<CWaitable>& o) { return o->IsSignaledLocked(); });
      if (it != objects.end()) {
        (*it)->ConsumeLocked();
        result = WAIT_OBJECT_0 + static_cast<DWORD>(it - objects.begin());
        break;
      }
    }
    // Checked after the objects, so a time-out of 0 still takes one that is already signaled.
    if (!forever && Clock::now() >= deadline) break;
    // The lock has been held since the test above and is released only inside the wait, so no
    // signal can fall between testing and registering.
    if (!registered) {
      for (const std::shared_ptr<CWaitable>& o : objects) o->AddWaiterLocked(&waiter);
      registered = true;
    }
    if (forever) {
      waiter.wake.wait(lock);
    } else {
      waiter.wake.wait_until(lock, deadline);
    }
  }
  // The waiter lives in this stack frame, so each object must drop its pointer before the function
  // returns.
  if (registered) {
    for (const std::shared_ptr<CWaitable>& o : objects) o->RemoveWaiterLocked(&waiter);
  }
  // Must come before OnWaitSatisfied(), which for a thread object joins the thread and can block;
  // holding WaitLock() there would stall other waits and state changes.
  lock.unlock();
  // An any-wait satisfied by index 0 gives the same result value as a wait-all, so waitAll has to
  // be tested too.
  if (result == WAIT_OBJECT_0 && waitAll) {
    for (const std::shared_ptr<CWaitable>& o : objects) o->OnWaitSatisfied();
  } else if (result != WAIT_TIMEOUT) {
    objects[result - WAIT_OBJECT_0]->OnWaitSatisfied();
  }
  return result;
}

}  // namespace
}  // namespace zel::win32

using namespace zel::win32;

// --- events and semaphores ---------------------------------------------------------------------

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                      LPCSTR lpName) {
  if (NameRefused(lpName)) return nullptr;
  return NewEvent(bManualReset, bInitialState);
}

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName) {
  if (NameRefused(lpName)) return nullptr;
  return NewEvent(bManualReset, bInitialState);
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

extern "C" HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount,
                                          LONG lMaximumCount, LPCSTR lpName) {
  if (NameRefused(lpName)) return nullptr;
  return NewSemaphore(lInitialCount, lMaximumCount);
}

extern "C" HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount,
                                          LONG lMaximumCount, LPCWSTR lpName) {
  if (NameRefused(lpName)) return nullptr;
  return NewSemaphore(lInitialCount, lMaximumCount);
}

extern "C" BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount,
                                        LPLONG lpPreviousCount) {
  std::shared_ptr<CSemaphore> semaphore =
      LookupHandleAs<CSemaphore>(hSemaphore, EObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  // ReleaseLocked would let a zero or negative count past its maximum check, and a negative one
  // would lower the semaphore.
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG previous = 0;
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    if (!semaphore->ReleaseLocked(lReleaseCount, &previous)) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
  }
  if (lpPreviousCount) *lpPreviousCount = previous;
  return TRUE;
}

// --- waits
// ----------------------------------------------------------------------------------------

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::vector<std::shared_ptr<CWaitable>> objects;
  std::shared_ptr<CWaitable> object = LookupWaitable(hHandle);
  if (!object) return WAIT_FAILED;
  objects.push_back(std::move(object));
  return WaitOn(objects, false, dwMilliseconds);
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
  // The upper bound also keeps WAIT_OBJECT_0 plus an index clear of WAIT_TIMEOUT, which WaitOn
  // uses to tell the outcomes apart.
  if (lpHandles == nullptr || nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<CWaitable>> objects;
  objects.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    std::shared_ptr<CWaitable> object = LookupWaitable(lpHandles[i]);
    // One bad handle fails the call before any waiting starts, so no object has been consumed.
    if (!object) return WAIT_FAILED;
    // Windows refuses one object twice in a wait-all (it could not be consumed twice at once).
    if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return WaitOn(objects, bWaitAll != FALSE, dwMilliseconds);
}

// --- critical sections ---------------------------------------------------------------------------

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage too small for the recursive mutex");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage under-aligned for the recursive mutex");

// Valid only between initialization and deletion of the section. The launder is needed because the
// mutex was created by placement new in raw storage.
std::recursive_mutex* MutexOf(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(section->Opaque));
}

}  // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The mutex sits in the caller's storage, so the structure must not be copied or moved while in
  // use.
  new (lpCriticalSection->Opaque) std::recursive_mutex;
}

// The spin count is ignored, and success is reported unconditionally.
extern "C" BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                             DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  MutexOf(lpCriticalSection)->lock();
}

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Also succeeds when the calling thread already owns the section; each success needs its own
  // LeaveCriticalSection.
  return MutexOf(lpCriticalSection)->try_lock() ? TRUE : FALSE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  MutexOf(lpCriticalSection)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // No thread may still own the section here, as destroying a locked mutex is undefined.
  MutexOf(lpCriticalSection)->~recursive_mutex();
}

// --- interlocked operations ----------------------------------------------------------------------
// Standard C++17 has no atomic access to a plain LONG (std::atomic_ref is C++20, and treating the
// LONG as a std::atomic<LONG> is undefined; the __atomic builtins are a compiler extension), so
// every operation runs under one process-wide mutex. That makes them atomic with respect to each
// other and puts all of them, on any variable, in one total order, each synchronising with the
// one before it: what reference counts, flags and two-variable handshakes rely on. The cost is a
// short uncontended lock per call, far below the rate at which this system calls them.

namespace {

std::mutex& InterlockedLock() {
  static CNeverDestroyed<std::mutex> lock;
  return lock.Get();
}

// Stores op(old) and returns the old value. The mutex is not recursive, so op must not call
// another interlocked function.
template <class T, class Op>
T Update(T volatile* target, Op op) {
  std::lock_guard<std::mutex> lock(InterlockedLock());
  const T old = *target;
  *target = op(old);
  return old;
}

// Two's-complement wrap-around, as the Win32 functions do, without signed overflow.
LONG Wrap(LONG a, LONG b) {
  // Unsigned addition wraps modulo 2^32: 2147483647 plus 1 gives -2147483648, and adding -1
  // subtracts one.
  return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

extern "C" LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
  // Update returns the old value but the caller expects the new one, so the addition is repeated
  // on that result; rereading Addend could pick up another thread's change. An old value of 4
  // stores 5 and returns 5.
  return Wrap(Update(Addend, [](LONG v) { return Wrap(v, 1); }), 1);
}

extern "C" LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
  return Wrap(Update(Addend, [](LONG v) { return Wrap(v, -1); }), -1);
}

extern "C" LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
  return Update(Target, [Value](LONG) { return Value; });
}

extern "C" LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  // Returns the value before the addition, unlike InterlockedIncrement: 5 with Value 3 stores 8
  // and returns 5.
  return Update(Addend, [Value](LONG v) { return Wrap(v, Value); });
}

extern "C" LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                  LONG Comperand) {
  // A mismatch writes the same value back. The old value is returned either way, so the caller
  // learns of success by comparing it with Comperand.
  return Update(Destination, [=](LONG v) { return v == Comperand ? Exchange : v; });
}

extern "C" PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return Update(Target, [Value](PVOID) { return Value; });
}

extern "C" PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination,
                                                          PVOID Exchange, PVOID Comperand) {
  return Update(Destination, [=](PVOID v) { return v == Comperand ? Exchange : v; });
}
