// Shared internals of the native Win32 runtime: kernel objects and the handle table, the one lock
// and waiter lists behind every waitable object, and the conversions of names between bytes and
// wide text.
// Private to Platform/src; a new kind of handle (a module, say) derives from CKernelObject, or
// from CWaitable when it can be waited on, and is published with InsertHandle.
#pragma once

#include "native/NativeWin32.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace zel::win32 {

// A process-wide object that is never destroyed (threads still running at process exit may use
// it) and lives in static storage, not on the heap: a module unloaded before the process ends
// leaves no allocation of it behind. Declare it as a function-local static.
template <class T>
class CNeverDestroyed {
 public:
  CNeverDestroyed() { new (m_storage) T(); }
  CNeverDestroyed(const CNeverDestroyed&) = delete;
  CNeverDestroyed& operator=(const CNeverDestroyed&) = delete;
  T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

enum class EObjectKind { File, Event, Semaphore, Thread, Module };

class CKernelObject {
 public:
  explicit CKernelObject(EObjectKind kind) : m_kind(kind) {}
  virtual ~CKernelObject() = default;
  CKernelObject(const CKernelObject&) = delete;
  CKernelObject& operator=(const CKernelObject&) = delete;
  EObjectKind Kind() const { return m_kind; }

 private:
  const EObjectKind m_kind;
};

// Publishes an object under a new handle; on failure returns NULL with the last error set.
HANDLE InsertHandle(std::shared_ptr<CKernelObject> object);
// The object a live handle names, or null (last error ERROR_INVALID_HANDLE) for a closed,
// garbage or wrong-kind handle.
std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, EObjectKind kind) {
  std::shared_ptr<CKernelObject> object = LookupHandle(handle);
  if (!object) return nullptr;
  if (object->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// One thread blocked in a wait; each waitable object it waits on lists it.
struct Waiter {
  std::condition_variable wake;
};

// Every waitable object's state is guarded by the one process-wide WaitLock(), so a wait on
// several objects tests and consumes them atomically. Signalling wakes the listed waiters, which
// re-test under the lock; that is what makes an auto-reset object release exactly one of them.
std::mutex& WaitLock();

class CWaitable : public CKernelObject {
 public:
  using CKernelObject::CKernelObject;
  // Lock rule for the three below: WaitLock() held.
  virtual bool IsSignaledLocked() const = 0;
  // Called on the object a wait is satisfied by (auto-reset events reset, semaphores count down).
  virtual void ConsumeLocked() {}
  // Called, with WaitLock() not held, on the objects a wait returns as signalled, before the
  // wait returns (a thread makes sure its thread has ended to the last instruction).
  virtual void OnWaitSatisfied() {}
  void NotifyLocked() {
    for (Waiter* w : m_waiters) w->wake.notify_one();
  }

  void AddWaiterLocked(Waiter* w) { m_waiters.push_back(w); }
  void RemoveWaiterLocked(Waiter* w);

 private:
  std::vector<Waiter*> m_waiters;
};

// Wide text (UTF-32, with well-formed UTF-16 surrogate pairs accepted) to the bytes of a name:
// UTF-8, except that a lone U+DC80..U+DCFF gives back the byte it stands for (see
// Utf8ToWideEscaped). False with *error set to ERROR_NO_UNICODE_TRANSLATION on any other lone
// surrogate or a non-scalar value.
bool WideToUtf8(const WCHAR* text, size_t count, std::string* out, DWORD* error);
bool WideToUtf8(const WCHAR* text, std::string* out, DWORD* error);
// The bytes of a name to wide text: UTF-8 decoded, each byte that does not decode as U+DC00 plus
// the byte (file names from the system may be any bytes), so WideToUtf8 gives the bytes back.
std::wstring Utf8ToWideEscaped(const std::string& text);

// The documented "string into caller's buffer" rule shared by GetTempPath and the module queries:
// copies with terminator if it fits and returns the length without it; otherwise returns the
// size needed including the terminator and copies nothing.
template <class Char>
DWORD CopyOutString(const std::basic_string<Char>& value, Char* buffer, DWORD size) {
  const size_t needed = value.size() + 1;
  if (buffer == nullptr || size < needed) return static_cast<DWORD>(needed);
  value.copy(buffer, value.size());
  buffer[value.size()] = Char(0);
  return static_cast<DWORD>(value.size());
}

}  // namespace zel::win32
