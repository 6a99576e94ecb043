// COM object plumbing shared by every filter, pin and class factory: the non-delegating unknown
// that makes aggregation work, the module-wide count of live objects that DllCanUnloadNow reads,
// GetInterface, and the DECLARE_IUNKNOWN macro that routes an interface's IUnknown methods to the
// object's owner (itself, or the outer unknown when aggregated).
#pragma once

#include "ZelPlatform.h"

// The argument check in the published style: a single statement.
#define CheckPointer(p, ret)          \
  do {                                \
    if ((p) == nullptr) return (ret); \
  } while (0)

// Debug-only object names; this build keeps none.
#ifndef NAME
#define NAME(x) (static_cast<LPCTSTR>(nullptr))
#endif

// The unknown an object answers with for itself. Same slot layout as IUnknown, so a pointer to it
// may be handed out as the object's own IUnknown (the identity an outer object aggregates).
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every object of the module that counts for unloading derives from this. The count is
// maintained atomically from construction to destruction.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();

  // Number of live objects in the module.
  static LONG ObjectsActive();

 private:
  static LONG m_cObjects;
};

// Reference-counted base of every COM object. m_cRef starts at 0: the creator takes the first
// reference. pUnk is the outer unknown when the object is aggregated; GetOwner() is where the
// object's interfaces send QueryInterface, AddRef and Release.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  virtual ~CUnknown();

  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  // INonDelegatingUnknown. The base answers IID_IUnknown only.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;

 private:
  const LPUNKNOWN m_pUnknown;
};

// Hands out pUnk through ppv with one reference added. E_POINTER for a null ppv.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// Signature of a factory template's creation function and of its module init routine.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// Whether two interface pointers belong to the same COM object (compared through IUnknown).
BOOL IsEqualObject(IUnknown* pFirst, IUnknown* pSecond);

// IUnknown of a small object that is never aggregated and has one interface I (kIid) besides
// IUnknown, counted on its own: the pin and media type enumerators and the class factory. The
// count starts at cRef; the last Release deletes the object.
template <class I, const IID& kIid>
class CCountedInterface : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, kIid) || IsEqualIID(riid, IID_IUnknown))
      return GetInterface(static_cast<I*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
  }

 protected:
  explicit CCountedInterface(LONG cRef) : m_cRef(cRef) {}
  virtual ~CCountedInterface() = default;

 private:
  LONG m_cRef;
};

// IUnknown of an interface implemented by a CUnknown-derived class, routed to the owner.
#define DECLARE_IUNKNOWN                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
    return GetOwner()->QueryInterface(riid, ppv);                              \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }   \
  ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
