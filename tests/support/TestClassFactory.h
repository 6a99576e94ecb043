// CTestClassFactory: the IUnknown part of a class object that a test registers with
// CoRegisterClassObject. It lives as long as the test that owns it (its last Release deletes
// nothing), and its count shows whether COM still holds it. A derived class makes the objects.
#pragma once

#include <atomic>

#include "ZelPlatform.h"

class CTestClassFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  // References held, the owner's one included.
  ULONG RefCount() const { return m_cRef.load(); }

 protected:
  virtual ~CTestClassFactory() = default;

 private:
  std::atomic<ULONG> m_cRef{1};
};
