// The owners every part of the tree uses (module, base classes, native runtime, host, tests,
// bench): a Win32 handle, a registry key, a counted interface pointer, task memory, and the last
// Win32 error as an HRESULT. Header-only and free of the other base classes, so the native runtime
// below them uses it too. Each owner is move-only except CInterfacePtr, whose copies count.
#pragma once

#include "ZelPlatform.h"

#include <cstddef>

// The calling thread's last Win32 error as an HRESULT; E_FAIL when the failing call set none
// (HRESULT_FROM_WIN32(0) would be S_OK, a failure reported as success).
inline HRESULT HResultFromLastError() {
  const DWORD dwError = GetLastError();
  return dwError == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(dwError);
}

// Closes one handle with CloseHandle. Null and INVALID_HANDLE_VALUE both mean "nothing held", as
// the creation functions use either for failure.
class CScopedHandle {
 public:
  CScopedHandle() = default;
  explicit CScopedHandle(HANDLE h) : m_h(h) {}
  CScopedHandle(CScopedHandle&& other) noexcept : m_h(other.Detach()) {}
  CScopedHandle& operator=(CScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  CScopedHandle(const CScopedHandle&) = delete;
  CScopedHandle& operator=(const CScopedHandle&) = delete;
  ~CScopedHandle() { Reset(); }

  HANDLE Get() const { return m_h; }
  bool IsValid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return IsValid(); }
  // Gives the handle up without closing it.
  HANDLE Detach() {
    HANDLE h = m_h;
    m_h = nullptr;
    return h;
  }
  // Closes what is held and takes h.
  void Reset(HANDLE h = nullptr) {
    HANDLE old = m_h;
    m_h = h;
    if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }

 private:
  HANDLE m_h = nullptr;
};

// Closes one registry key with RegCloseKey. Receive() lends the slot to RegCreateKeyEx and the
// like after closing what was held.
class CScopedKey {
 public:
  CScopedKey() = default;
  explicit CScopedKey(HKEY hKey) : m_hKey(hKey) {}
  CScopedKey(CScopedKey&& other) noexcept : m_hKey(other.Detach()) {}
  CScopedKey& operator=(CScopedKey&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  CScopedKey(const CScopedKey&) = delete;
  CScopedKey& operator=(const CScopedKey&) = delete;
  ~CScopedKey() { Reset(); }

  HKEY Get() const { return m_hKey; }
  explicit operator bool() const { return m_hKey != nullptr; }
  HKEY* Receive() {
    Reset();
    return &m_hKey;
  }
  HKEY Detach() {
    HKEY hKey = m_hKey;
    m_hKey = nullptr;
    return hKey;
  }
  void Reset(HKEY hKey = nullptr) {
    HKEY old = m_hKey;
    m_hKey = hKey;
    if (old) RegCloseKey(old);
  }

 private:
  HKEY m_hKey = nullptr;
};

// Holds one counted reference on a COM interface. The pointer constructor adds a reference of its
// own; Attach() and Receive() take over one the caller already owns (the result of
// QueryInterface, CoCreateInstance, EnumPins, ...); Detach() hands it on.
template <class T>
class CInterfacePtr {
 public:
  CInterfacePtr() = default;
  explicit CInterfacePtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CInterfacePtr(const CInterfacePtr& other) : CInterfacePtr(other.m_p) {}
  CInterfacePtr(CInterfacePtr&& other) noexcept : m_p(other.Detach()) {}
  CInterfacePtr& operator=(CInterfacePtr other) noexcept {
    T* p = m_p;
    m_p = other.m_p;
    other.m_p = p;
    return *this;
  }
  ~CInterfacePtr() { Reset(); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // Takes over a reference the caller owns, releasing what was held.
  void Attach(T* p) {
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset() { Attach(nullptr); }
  // For out-parameters: releases what is held, then lends the slot.
  T** Receive() {
    Reset();
    return &m_p;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  // QueryInterface of what is held into another owner; E_POINTER when nothing is held.
  template <class Q>
  HRESULT QueryInterface(REFIID riid, CInterfacePtr<Q>* pOut) const {
    if (!pOut) return E_POINTER;
    if (!m_p) {
      pOut->Reset();
      return E_POINTER;
    }
    return m_p->QueryInterface(riid, pOut->ReceiveVoid());
  }

 private:
  T* m_p = nullptr;
};

// Frees one block of COM task memory (CoTaskMemAlloc) on destruction.
template <class T>
class CTaskMem {
 public:
  CTaskMem() = default;
  explicit CTaskMem(T* p) : m_p(p) {}
  CTaskMem(CTaskMem&& other) noexcept : m_p(other.Detach()) {}
  CTaskMem& operator=(CTaskMem&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  CTaskMem(const CTaskMem&) = delete;
  CTaskMem& operator=(const CTaskMem&) = delete;
  ~CTaskMem() { Reset(); }

  // Allocates count elements; false when out of memory (nothing held then).
  bool Allocate(size_t count) {
    Reset();
    if (count > static_cast<size_t>(-1) / sizeof(T)) return false;
    Reset(static_cast<T*>(CoTaskMemAlloc(count * sizeof(T))));
    return m_p != nullptr;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T** Receive() {
    Reset();
    return &m_p;
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset(T* p = nullptr) {
    T* old = m_p;
    m_p = p;
    if (old) CoTaskMemFree(old);
  }

 private:
  T* m_p = nullptr;
};
