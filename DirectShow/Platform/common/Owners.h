// The owners every part of the tree uses (module, base classes, native runtime, host, tests,
// bench): a Win32 handle, a registry key, a counted interface pointer, task memory, a media type
// record in task memory, and the last Win32 error as an HRESULT. Header-only, in the platform's
// common part, so the native runtime below the base classes uses it too. Each owner is move-only
// except CInterfacePtr, whose copies count.
#pragma once

#include "ZelPlatform.h"

#include <cstddef>

// The calling thread's last Win32 error as an HRESULT; hrNoError (a failure: E_FAIL unless the
// caller knows better) when the failing call set none, as HRESULT_FROM_WIN32(0) would be S_OK,
// a failure reported as success.
inline HRESULT HResultFromLastError(HRESULT hrNoError = E_FAIL) {
  const DWORD dwError = GetLastError();
  return dwError == ERROR_SUCCESS ? hrNoError : HRESULT_FROM_WIN32(dwError);
}

// The move-only owner of one value that the handle, key, task memory and media type owners share.
// Traits::IsHeld tells a value that must be let go from an empty one; Traits::Free lets it go.
// The default value of T is the empty one.
template <class T, class Traits>
class CUniqueOwner {
 public:
  CUniqueOwner() = default;
  explicit CUniqueOwner(T value) : m_value(value) {}
  CUniqueOwner(CUniqueOwner&& other) noexcept : m_value(other.Detach()) {}
  CUniqueOwner& operator=(CUniqueOwner&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  CUniqueOwner(const CUniqueOwner&) = delete;
  CUniqueOwner& operator=(const CUniqueOwner&) = delete;
  ~CUniqueOwner() { Reset(); }

  T Get() const { return m_value; }
  explicit operator bool() const { return Traits::IsHeld(m_value); }
  // For out-parameters (RegCreateKeyEx, QueryId, ...): lets go of what is held, then lends the
  // slot.
  T* Receive() {
    Reset();
    return &m_value;
  }
  // Gives the value up without letting it go.
  T Detach() {
    T value = m_value;
    m_value = T();
    return value;
  }
  // Lets go of what is held and takes value.
  void Reset(T value = T()) {
    T old = m_value;
    m_value = value;
    if (Traits::IsHeld(old)) Traits::Free(old);
  }

 private:
  T m_value = T();
};

// Null and INVALID_HANDLE_VALUE both mean "nothing held", as the creation functions use either
// for failure.
struct CHandleTraits {
  static bool IsHeld(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Free(HANDLE h) { CloseHandle(h); }
};

// Closes one handle with CloseHandle.
class CScopedHandle : public CUniqueOwner<HANDLE, CHandleTraits> {
 public:
  using CUniqueOwner::CUniqueOwner;
  bool IsValid() const { return CHandleTraits::IsHeld(Get()); }
};

struct CKeyTraits {
  static bool IsHeld(HKEY hKey) { return hKey != nullptr; }
  static void Free(HKEY hKey) { RegCloseKey(hKey); }
};

// Closes one registry key with RegCloseKey.
class CScopedKey : public CUniqueOwner<HKEY, CKeyTraits> {
 public:
  using CUniqueOwner::CUniqueOwner;
};

struct CTaskMemTraits {
  static bool IsHeld(const void* p) { return p != nullptr; }
  static void Free(void* p) { CoTaskMemFree(p); }
};

// Frees one block of COM task memory (CoTaskMemAlloc) on destruction.
template <class T>
class CTaskMem : public CUniqueOwner<T*, CTaskMemTraits> {
 public:
  using CUniqueOwner<T*, CTaskMemTraits>::CUniqueOwner;
  T* operator->() const { return this->Get(); }
  // Allocates count elements; false when out of memory (nothing held then).
  bool Allocate(size_t count) {
    this->Reset();
    if (count > static_cast<size_t>(-1) / sizeof(T)) return false;
    this->Reset(static_cast<T*>(CoTaskMemAlloc(count * sizeof(T))));
    return this->Get() != nullptr;
  }
};

// Letting go of a record frees its format block (task memory), releases its pUnk and frees the
// record.
struct CMediaTypeTraits {
  static bool IsHeld(const AM_MEDIA_TYPE* pmt) { return pmt != nullptr; }
  static void Free(AM_MEDIA_TYPE* pmt) {
    if (pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
    if (pmt->pUnk) pmt->pUnk->Release();
    CoTaskMemFree(pmt);
  }
};

// Owns one AM_MEDIA_TYPE record in task memory, as IEnumMediaTypes::Next,
// IMediaSample::GetMediaType and CreateMediaType hand them out.
class CMediaTypePtr : public CUniqueOwner<AM_MEDIA_TYPE*, CMediaTypeTraits> {
 public:
  using CUniqueOwner::CUniqueOwner;
  AM_MEDIA_TYPE* operator->() const { return Get(); }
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
