// CClassFactory and the table-driven class object lookup.
#include "ClassFactory.h"

#include <new>

// Looks a class up in a template table, wraps the matching entry in a factory and lets that
// factory create the objects. The lock count is shared by all factories, and the unload test
// combines it with the live-object count, which includes the factories themselves.
LONG CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CCountedInterface(0), CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

CClassFactory::~CClassFactory() = default;

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid,
                                                        void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  // An outer object needs the non-delegating unknown, as other interfaces send their reference
  // counting back to the outer.
  if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  // A null object with hr still S_OK is reported as E_OUTOFMEMORY.
  if (pObj == nullptr) return SUCCEEDED(hr) ? E_OUTOFMEMORY : hr;
  if (FAILED(hr)) {
    // The count starts at 0, so a release would take it to -1 and never delete.
    delete pObj;
    return hr;
  }
  // Holds the object through the query: the count runs 1, 2, 1 on success and 1, 0 on failure.
  pObj->NonDelegatingAddRef();
  hr = pObj->NonDelegatingQueryInterface(riid, ppv);
  pObj->NonDelegatingRelease();
  return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    InterlockedIncrement(&m_cLocked);
  else
    InterlockedDecrement(&m_cLocked);
  return S_OK;
}

BOOL CClassFactory::IsLocked() {
  // Swapping 0 for 0 changes nothing, giving an atomic read.
  return InterlockedCompareExchange(&m_cLocked, 0, 0) > 0 ? TRUE : FALSE;
}

HRESULT ZelGetClassObjectFromTable(const CFactoryTemplate* pTemplates, int cTemplates,
                                   REFCLSID rClsID, REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < cTemplates; i++) {
    const CFactoryTemplate* pT = &pTemplates[i];
    if (!pT->IsClassID(rClsID)) continue;
    CClassFactory* pFactory = new (std::nothrow) CClassFactory(pT);
    if (pFactory == nullptr) return E_OUTOFMEMORY;
    pFactory->AddRef();
    *ppv = static_cast<IClassFactory*>(pFactory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ZelDllCanUnloadNow() {
  return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0 ? S_FALSE : S_OK;
}

void ZelInitTemplates(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bLoading) {
  for (int i = 0; i < cTemplates; i++) {
    if (pTemplates[i].m_lpfnInit != nullptr)
      pTemplates[i].m_lpfnInit(bLoading, pTemplates[i].m_ClsID);
  }
}
