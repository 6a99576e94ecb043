// The in-process server side: the factory template that describes each COM class of a module,
// the class factory that creates objects from a template, and the implementations behind a
// module's DllGetClassObject, DllCanUnloadNow and DllMain. The library defines none of those
// exports itself (test executables link it, and must not export them); the module's exports
// call the Zel* functions below, which read the module's g_Templates / g_cTemplates.
#pragma once

#include "ComBase.h"
#include "Setup.h"

// One COM class of the module. An aggregate, so a module's table is plain const data.
class CFactoryTemplate {
 public:
  const WCHAR* m_Name;                              // description written to the registry
  const CLSID* m_ClsID;                             // the class identifier
  LPFNNewCOMObject m_lpfnNew;                       // creates an object for an outer unknown
  LPFNInitRoutine m_lpfnInit;                       // module attach / detach hook, or NULL
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // filter mapper record, or NULL

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid) ? TRUE : FALSE; }
  // NULL when phr is NULL.
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const {
    CheckPointer(phr, nullptr);
    return m_lpfnNew(pUnk, phr);
  }
};

// The module's table of classes, defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Module handle recorded at process attach.
extern HINSTANCE g_hInst;

// Class factory for one template. Counts as a live object; LockServer counts module locks.
class CClassFactory : public CCountedInterface<IClassFactory, IID_IClassFactory>,
                      public CBaseObject {
 public:
  // Starts with no reference.
  explicit CClassFactory(const CFactoryTemplate* pTemplate);
  virtual ~CClassFactory();

  // E_POINTER for a null ppv; with an outer unknown only IID_IUnknown; the object is created
  // with the template, given a reference, queried non-delegating for riid, and its first
  // reference released (so an object whose query fails is destroyed).
  HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

  static BOOL IsLocked();

 private:
  const CFactoryTemplate* const m_pTemplate;
  static LONG m_cLocked;
};

// DllGetClassObject over an explicit table: E_POINTER for a null ppv, E_NOINTERFACE unless riid
// is IID_IUnknown or IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE for an unknown class,
// E_OUTOFMEMORY, else a new factory with one reference.
HRESULT ZelGetClassObjectFromTable(const CFactoryTemplate* pTemplates, int cTemplates,
                                   REFCLSID rClsID, REFIID riid, void** ppv);
// S_FALSE while LockServer locks are held or any object built on the base classes is alive.
HRESULT ZelDllCanUnloadNow();

// The same over the module's g_Templates / g_cTemplates (DllEntry.cpp).
HRESULT ZelDllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv);
// Process attach: no thread notifications, records g_hInst, runs each
// template's init routine with TRUE; process detach: with FALSE. Returns TRUE.
BOOL ZelDllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
// The init-routine pass alone, over an explicit table.
void ZelInitTemplates(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bLoading);
