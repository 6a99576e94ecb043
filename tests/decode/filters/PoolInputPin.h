// CPoolInputPin: an input pin whose GetAllocator offers a sample pool of the filter's own module
// (CreateSamplePool) rather than a CLSID_MemoryAllocator made through CoCreateInstance. Natively a
// module has its own copy of the platform, whose COM the host never initialised, so a filter in a
// module of its own cannot create classes; and the pool keeps the module loaded while a peer
// holds it.
#pragma once

#include "streams.h"

class CPoolInputPin : public CBaseInputPin {
 public:
  using CBaseInputPin::CBaseInputPin;

  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    *ppAllocator = nullptr;
    if (m_pAllocator == nullptr) {
      const HRESULT hr = CreateSamplePool(&m_pAllocator);
      if (FAILED(hr)) {
        m_pAllocator = nullptr;
        return hr;
      }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
  }
};
