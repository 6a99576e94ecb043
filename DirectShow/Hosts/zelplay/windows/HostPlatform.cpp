// Windows side of the host support: LoadLibrary of ZelPushSource.dll beside the program, the
// wide command line, the console check.
#include "HostSupport.h"
#include "Owners.h"

#include <io.h>
#include <shellapi.h>
#include <stdio.h>

namespace {

// Loads the filter library into a CZelModule and releases it again, and supplies the program's
// arguments as wide strings. Load keeps the handle once DllGetClassObject has been found, so a
// failed load leaves m_pHandle null and Free has nothing to release. Export casts through void*
// because compilers may warn about a direct cast between unlike function types.
template <class T>
T Export(HMODULE h, const char* pName) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(h, pName)));
}

}  // namespace

std::string CZelModule::Load(const std::wstring& path) {
  // Releases a module loaded earlier, whose handle would otherwise be overwritten below.
  Free();
  std::wstring file = path;
  if (file.empty()) {
    WCHAR self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, sizeof(self) / sizeof(self[0]));
    // A path too long for the array is cut off and reported as the full array size, so that counts
    // as failure too.
    if (n == 0 || n >= sizeof(self) / sizeof(self[0]))
      return "cannot find the program's own folder";
    file.assign(self, n);
    size_t slash = file.find_last_of(L"\\/");
    file = file.substr(0, slash + 1) + L"ZelPushSource.dll";
  }
  HMODULE h = LoadLibraryW(file.c_str());
  if (!h) return "cannot load " + Narrow(file) + ": " + HResultText(HResultFromLastError());
  m_pfnGetClassObject = Export<PfnDllGetClassObject>(h, "DllGetClassObject");
  if (!m_pfnGetClassObject) {
    FreeLibrary(h);
    return Narrow(file) + " exports no DllGetClassObject";
  }
  m_pHandle = h;
  m_path = file;
  // These two may be null, so callers check them before registering.
  m_pfnRegisterServer = Export<PfnDllRegisterServer>(h, "DllRegisterServer");
  m_pfnUnregisterServer = Export<PfnDllRegisterServer>(h, "DllUnregisterServer");
  return std::string();
}

void CZelModule::Free() {
  if (m_pHandle) FreeLibrary(static_cast<HMODULE>(m_pHandle));
  m_pHandle = nullptr;
  m_pfnGetClassObject = nullptr;
  m_pfnRegisterServer = nullptr;
  m_pfnUnregisterServer = nullptr;
}

std::vector<std::wstring> WideArguments(int, char**) {
  std::vector<std::wstring> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  // The array and its strings are one allocation, freed once they have been copied.
  LocalFree(argv);
  return args;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
