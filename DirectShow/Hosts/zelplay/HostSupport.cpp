// The portable part of the host support: the filter from the module's class object and the
// text forms.
#include "HostSupport.h"

#include <cstdio>

#include "Owners.h"
#include "ZelPushSource.h"

HRESULT CZelModule::CreateFilter(IBaseFilter** ppFilter) const {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!m_pfnGetClassObject) return E_UNEXPECTED;
  CInterfacePtr<IClassFactory> pFactory;
  const HRESULT hr =
      m_pfnGetClassObject(CLSID_ZelPushSource, IID_IClassFactory, pFactory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  return pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
}

std::string Narrow(const std::wstring& s) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return std::string();
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], cb, nullptr, nullptr);
  out.resize(static_cast<size_t>(cb - 1));
  return out;
}

std::string HResultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08X", static_cast<unsigned>(hr));
  return buf;
}
