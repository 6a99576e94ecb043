// Self-registration: the COM server entries of a module's classes under HKEY_CLASSES_ROOT and
// their filter records through the filter mapper, in a fixed order. Each loop stops at its first
// failure and a failure skips the later steps, except that once COM has been initialised the
// mapper is released and COM uninitialised whatever happened.
#include "DllSetup.h"

#include "Owners.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// The system's "file not found" as an HRESULT: the mapper's answer for a filter it does not
// know, which registration and unregistration both treat as success.
const HRESULT kNotFound = static_cast<HRESULT>(0x80070002L);

HRESULT CountNotFoundAsOk(HRESULT hr) { return hr == kNotFound ? S_OK : hr; }

HRESULT FromWin32(LONG status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

// Step 1: the module's full path, found through its handle and widened with the ANSI code page.
HRESULT GetModulePath(HMODULE hModule, std::wstring* pPath) {
  std::vector<char> ach(32768);
  SetLastError(ERROR_SUCCESS);
  const DWORD cch = GetModuleFileNameA(hModule, ach.data(), static_cast<DWORD>(ach.size()));
  if (cch == 0) return HResultFromLastError();
  if (cch >= ach.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  const int cwch = MultiByteToWideChar(CP_ACP, 0, ach.data(), -1, nullptr, 0);
  if (cwch <= 0) return HResultFromLastError();
  std::vector<WCHAR> wide(static_cast<size_t>(cwch));
  if (MultiByteToWideChar(CP_ACP, 0, ach.data(), -1, wide.data(), cwch) <= 0)
    return HResultFromLastError();
  pPath->assign(wide.data());
  return S_OK;
}

// Wide text in the ANSI code page, for the ANSI registry functions.
HRESULT ToAnsi(const WCHAR* text, std::string* pOut) {
  const int cb = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return HResultFromLastError();
  std::vector<char> ach(static_cast<size_t>(cb));
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, ach.data(), cb, nullptr, nullptr) <= 0) {
    return HResultFromLastError();
  }
  pOut->assign(ach.data());
  return S_OK;
}

// "CLSID\{...}" for a class identifier.
HRESULT ClassKeyName(REFCLSID clsid, std::string* pName) {
  WCHAR szClsid[CHARS_IN_GUID];
  if (StringFromGUID2(clsid, szClsid, CHARS_IN_GUID) == 0) return E_FAIL;
  char achKey[1024];
  const int cch = snprintf(achKey, sizeof(achKey), "CLSID\\%ls", szClsid);
  if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(achKey)) return E_FAIL;
  pName->assign(achKey);
  return S_OK;
}

HRESULT SetStringValue(HKEY hKey, const char* pszName, const std::string& value) {
  return FromWin32(RegSetValueExA(hKey, pszName, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>(value.size() + 1)));
}

HRESULT CreateKey(HKEY hParent, const char* pszName, CScopedKey* pKey) {
  return FromWin32(RegCreateKeyExA(hParent, pszName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, pKey->Receive(),
                                   nullptr));
}

// Step 2 for one template: CLSID\{clsid} = name, InprocServer32 = path, ThreadingModel = Both.
HRESULT WriteServerEntries(const CFactoryTemplate& t, const std::wstring& path) {
  std::string keyName, name, ansiPath;
  HRESULT hr = ClassKeyName(*t.m_ClsID, &keyName);
  if (SUCCEEDED(hr)) hr = ToAnsi(t.m_Name, &name);
  if (SUCCEEDED(hr)) hr = ToAnsi(path.c_str(), &ansiPath);
  if (FAILED(hr)) return hr;

  CScopedKey classKey, serverKey;
  hr = CreateKey(HKEY_CLASSES_ROOT, keyName.c_str(), &classKey);
  if (SUCCEEDED(hr)) hr = SetStringValue(classKey.Get(), nullptr, name);
  if (SUCCEEDED(hr)) hr = CreateKey(classKey.Get(), "InprocServer32", &serverKey);
  if (SUCCEEDED(hr)) hr = SetStringValue(serverKey.Get(), nullptr, ansiPath);
  if (SUCCEEDED(hr)) hr = SetStringValue(serverKey.Get(), "ThreadingModel", "Both");
  return hr;
}

// Step 4 through IFilterMapper2: the filter in the default category, a version-1 record.
HRESULT MapperRegister(IFilterMapper2* pMapper, const AMOVIESETUP_FILTER& f, BOOL bRegister) {
  const HRESULT hrUnregister = pMapper->UnregisterFilter(nullptr, nullptr, *f.clsID);
  if (!bRegister) return CountNotFoundAsOk(hrUnregister);
  REGFILTER2 rf2 = {};
  rf2.dwVersion = 1;
  rf2.dwMerit = f.dwMerit;
  rf2.cPins = f.nPins;
  rf2.rgPins = f.lpPin;
  return CountNotFoundAsOk(
      pMapper->RegisterFilter(*f.clsID, f.strName, nullptr, nullptr, nullptr, &rf2));
}

// Step 4 through the older IFilterMapper: the filter, then each pin and each of its types.
HRESULT MapperRegister(IFilterMapper* pMapper, const AMOVIESETUP_FILTER& f, BOOL bRegister) {
  const HRESULT hrUnregister = pMapper->UnregisterFilter(*f.clsID);
  if (!bRegister) return CountNotFoundAsOk(hrUnregister);
  HRESULT hr = CountNotFoundAsOk(pMapper->RegisterFilter(*f.clsID, f.strName, f.dwMerit));
  for (UINT p = 0; SUCCEEDED(hr) && p < f.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = f.lpPin[p];
    hr = CountNotFoundAsOk(pMapper->RegisterPin(
        *f.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
        pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL,
        pin.strConnectsToPin));
    for (UINT m = 0; SUCCEEDED(hr) && m < pin.nMediaTypes; ++m) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[m];
      hr = CountNotFoundAsOk(pMapper->RegisterPinType(
          *f.clsID, pin.strName, type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
          type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL));
    }
  }
  return hr;
}

// The filter mapper of steps 3 and 4: IFilterMapper2, or the older IFilterMapper when the first
// cannot be created. Released with the object.
class CSetupMapper {
 public:
  HRESULT Create() {
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, m_pMapper2.ReceiveVoid());
    if (SUCCEEDED(hr)) return hr;
    m_pMapper2.Detach();  // a failed creation hands out no reference
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          m_pMapper.ReceiveVoid());
    if (FAILED(hr)) m_pMapper.Detach();
    return hr;
  }
  // Step 4 for one filter; only after Create succeeded.
  HRESULT Update(const AMOVIESETUP_FILTER& f, BOOL bRegister) {
    return m_pMapper2 ? MapperRegister(m_pMapper2.Get(), f, bRegister)
                      : MapperRegister(m_pMapper.Get(), f, bRegister);
  }

 private:
  CInterfacePtr<IFilterMapper2> m_pMapper2;
  CInterfacePtr<IFilterMapper> m_pMapper;
};

// Steps 3 to 5.
HRESULT UpdateFilterMapper(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister) {
  // A thread already in the other apartment model (RPC_E_CHANGED_MODE) can still use COM; it
  // is only not ours to uninitialise.
  HRESULT hr = CoInitialize(nullptr);
  const bool bUninitialize = SUCCEEDED(hr);
  {
    CSetupMapper mapper;
    hr = mapper.Create();
    for (int i = 0; SUCCEEDED(hr) && i < cTemplates; ++i) {
      const AMOVIESETUP_FILTER* pSetup = pTemplates[i].m_pAMovieSetup_Filter;
      if (pSetup != nullptr) hr = mapper.Update(*pSetup, bRegister);
    }
  }  // the mapper goes before COM does
  CoFreeUnusedLibraries();
  if (bUninitialize) CoUninitialize();
  return hr;
}

}  // namespace

HRESULT ZelRegisterServerFromTable(const CFactoryTemplate* pTemplates, int cTemplates,
                                   HMODULE hModule, BOOL bRegister) {
  if (pTemplates == nullptr && cTemplates > 0) return E_POINTER;
  std::wstring path;
  HRESULT hr = GetModulePath(hModule, &path);
  if (FAILED(hr)) return hr;

  if (bRegister) {
    for (int i = 0; SUCCEEDED(hr) && i < cTemplates; ++i) {
      hr = WriteServerEntries(pTemplates[i], path);
    }
    if (FAILED(hr)) return hr;
  }

  hr = UpdateFilterMapper(pTemplates, cTemplates, bRegister);
  if (bRegister || FAILED(hr)) return hr;

  // Removing a class's keys cannot fail the unregistration: a key already gone is the goal.
  for (int i = 0; i < cTemplates; ++i) {
    std::string keyName;
    if (SUCCEEDED(ClassKeyName(*pTemplates[i].m_ClsID, &keyName))) {
      RegDeleteTreeA(HKEY_CLASSES_ROOT, keyName.c_str());
    }
  }
  return S_OK;
}

HRESULT ZelRegisterFilterWithMapper(const AMOVIESETUP_FILTER* pSetup, BOOL bRegister) {
  CheckPointer(pSetup, E_POINTER);
  CSetupMapper mapper;
  const HRESULT hr = mapper.Create();
  return SUCCEEDED(hr) ? mapper.Update(*pSetup, bRegister) : hr;
}
