// The module loader and registry readers of the server tests, written against the Win32 and
// COM API so the same code runs natively and under Wine.
#include "ServerTestUtil.h"

#include "ZelPushSource.h"

namespace servertest {
namespace {

template <class Fn>
Fn Export(HMODULE hModule, const char* name) {
  // The step through void* converts between unrelated function pointer types. A missing export
  // gives null, which LoadOnce checks for.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(hModule, name)));
}

// Used for error messages only. Characters outside ASCII become a question mark, so the result
// must not be used as a path.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Fills in the module or writes a reason to pError. hModule is assigned last, after every check
// has passed, and LoadServerModule takes it as the sign of success.
ServerModule LoadOnce(std::string* pError) {
  ServerModule m;
  // Room for the longest path Windows supports, so a deep build directory does not get cut.
  std::vector<WCHAR> self(32768);
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // Zero means failure, and a result that fills the buffer means the path was truncated; neither
  // can be used to find the module.
  if (n == 0 || n >= self.size()) {
    *pError = "cannot find the test program's own path";
    return m;
  }
  std::wstring file(self.data(), n);
  // The module is expected beside the test program. Both separators are accepted, and the + 1
  // keeps the separator: /build/tests/run becomes /build/tests/ plus the file name.
  file = file.substr(0, file.find_last_of(L"\\/") + 1) + kModuleFileName;
  HMODULE hModule = LoadLibraryW(file.c_str());
  if (hModule == nullptr) {
    *pError = "cannot load " + Narrow(file) + " (error " + std::to_string(GetLastError()) + ")";
    return m;
  }
  m.pfnGetClassObject = Export<PfnGetClassObject>(hModule, "DllGetClassObject");
  m.pfnCanUnloadNow = Export<PfnServerCall>(hModule, "DllCanUnloadNow");
  m.pfnRegisterServer = Export<PfnServerCall>(hModule, "DllRegisterServer");
  m.pfnUnregisterServer = Export<PfnServerCall>(hModule, "DllUnregisterServer");
  m.pfnGetOwner = Export<PfnGetOwner>(hModule, kGetOwnerExport);
  // DllMain is only looked up and not stored, since the system loader calls it and the tests do
  // not.
  if (!m.pfnGetClassObject || !m.pfnCanUnloadNow || !m.pfnRegisterServer ||
      !m.pfnUnregisterServer || !m.pfnGetOwner || !GetProcAddress(hModule, "DllMain")) {
    *pError = Narrow(file) + " lacks one of its six exports";
    return m;
  }
  // The path is asked from the loader instead of reusing file, so that the registered path is
  // compared with the module's location as the system reports it.
  const DWORD cch = GetModuleFileNameW(hModule, self.data(), static_cast<DWORD>(self.size()));
  m.path.assign(self.data(), cch);
  m.hModule = hModule;
  return m;
}

}  // namespace

const ServerModule* LoadServerModule(std::string* pError) {
  // Declared before s_module because LoadOnce writes to it during that initialisation. Keeping the
  // text static lets each later call report the same reason.
  static std::string s_error;
  // Loaded once per process, on the first call. The returned pointer stays valid for the whole
  // run, and callers do not free it.
  static const ServerModule s_module = LoadOnce(&s_error);
  if (s_module.hModule == nullptr) {
    *pError = s_error;
    return nullptr;
  }
  return &s_module;
}

// Gives the braced form that the registry uses for key names, as in the CLSID entries.
std::wstring GuidText(REFGUID guid) {
  WCHAR text[CHARS_IN_GUID];
  StringFromGUID2(guid, text, CHARS_IN_GUID);
  return text;
}

std::wstring ServerKey() { return L"CLSID\\" + GuidText(CLSID_ZelPushSource); }

std::wstring MapperRecordKey() {
  return L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
         GuidText(CLSID_ZelPushSource);
}

// Any failure to open reads as absent, including a refused access.
bool KeyExists(const std::wstring& key) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(hKey);
  return true;
}

// True only for an existing REG_SZ value that fits the buffer. In every other case pText keeps its
// old content; a null pValueName reads the default value.
bool ReadString(const std::wstring& key, const wchar_t* pValueName, std::wstring* pText) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
    return false;
  }
  WCHAR buffer[2048];
  // One character is held back, so there is room for the terminator even when the data fills the
  // rest.
  DWORD cb = sizeof(buffer) - sizeof(WCHAR);
  DWORD type = REG_NONE;
  const LONG status =
      RegQueryValueExW(hKey, pValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // The registry may return text without a terminator, so one is added at the end of the data.
  // With two-byte characters, an unterminated Both has 8 bytes and gets its zero at index 4.
  buffer[cb / sizeof(WCHAR)] = 0;
  pText->assign(buffer);
  return true;
}

// Returns the direct children only. A key that cannot be opened gives an empty list, the same as a
// key without children.
std::vector<std::wstring> SubKeys(const std::wstring& key) {
  std::vector<std::wstring> names;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Reset on each pass, because the call overwrites it with the length of the name. Key names
    // have at most 255 characters, so 256 leaves room for the terminator.
    DWORD cch = sizeof(name) / sizeof(name[0]);
    if (RegEnumKeyExW(hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, cch);
  }
  RegCloseKey(hKey);
  return names;
}

// Reads the CLSID value inside each instance instead of trusting the key name, which a
// registration may choose freely.
int MapperRecordsFor(REFCLSID clsid) {
  const std::wstring instances =
      L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\Instance";
  int count = 0;
  for (const std::wstring& name : SubKeys(instances)) {
    std::wstring text;
    if (ReadString(instances + L"\\" + name, L"CLSID", &text) &&
        _wcsicmp(text.c_str(), GuidText(clsid).c_str()) == 0) {
      ++count;
    }
  }
  return count;
}

// Replaces the content of pNames with the display names of the matching monikers. S_OK with an
// empty list means that nothing matched; a failed creation or search returns its own code.
HRESULT MatchingFilterNames(REFGUID outputMajorType, DWORD dwMerit, BOOL bInputNeeded,
                            std::vector<std::wstring>* pNames) {
  pNames->clear();
  IFilterMapper2* pMapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&pMapper));
  if (FAILED(hr)) return hr;
  // One pair of major type and any subtype. GUID_NULL as major type widens the search to all
  // output types.
  const GUID types[2] = {outputMajorType, GUID_NULL};
  IEnumMoniker* pEnum = nullptr;
  hr = pMapper->EnumMatchingFilters(&pEnum, 0, FALSE, dwMerit, bInputNeeded, 0, nullptr, nullptr,
                                    nullptr, FALSE, TRUE, 1, types, nullptr, nullptr);
  // Released before hr is examined, so the failure path does not leak the mapper.
  pMapper->Release();
  if (FAILED(hr)) return hr;
  IMoniker* pMoniker = nullptr;
  ULONG fetched = 0;
  while (pEnum->Next(1, &pMoniker, &fetched) == S_OK) {
    LPOLESTR pszName = nullptr;
    if (SUCCEEDED(pMoniker->GetDisplayName(nullptr, nullptr, &pszName)) && pszName) {
      pNames->push_back(pszName);
      CoTaskMemFree(pszName);
    }
    // Each moniker is released whether or not its name could be read; one without a name is just
    // left out of the list.
    pMoniker->Release();
  }
  pEnum->Release();
  return S_OK;
}

// Ignores case, as Windows file names do, but nothing else: a relative path or another separator
// style counts as a different path.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace servertest
