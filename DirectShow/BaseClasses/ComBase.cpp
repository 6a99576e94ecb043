// The live-object count, CUnknown's reference counting and identity, and GetInterface.
#include "ComBase.h"

LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR) { InterlockedIncrement(&m_cObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

LONG CBaseObject::ObjectsActive() { return InterlockedCompareExchange(&m_cObjects, 0, 0); }

// The non-delegating unknown is handed out as IUnknown: the slots line up (see ComBase.h).
static LPUNKNOWN OwnUnknown(INonDelegatingUnknown* p) { return reinterpret_cast<LPUNKNOWN>(p); }

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_cRef(0), m_pUnknown(pUnk != nullptr ? pUnk : OwnUnknown(this)) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(OwnUnknown(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

// The count is raised again before deleting so that a destructor which AddRefs and Releases
// this object (through an interface it hands to a helper) does not delete it a second time.
ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    InterlockedIncrement(&m_cRef);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(lRef);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

BOOL IsEqualObject(IUnknown* pFirst, IUnknown* pSecond) {
  if (pFirst == pSecond) return TRUE;
  if (pFirst == nullptr || pSecond == nullptr) return FALSE;
  IUnknown* pUnk1 = nullptr;
  IUnknown* pUnk2 = nullptr;
  if (FAILED(pFirst->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk1)))) return FALSE;
  HRESULT hr = pSecond->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk2));
  pUnk1->Release();
  if (FAILED(hr)) return FALSE;
  pUnk2->Release();
  return pUnk1 == pUnk2 ? TRUE : FALSE;
}
