// Windows side of zelplay's host support: LoadLibrary of ZelPushSource.dll beside the program,
// the wide command line, the console check.
#include "HostSupport.h"

#include <io.h>
#include <shellapi.h>
#include <stdio.h>

// Turns wide text into UTF-8 for messages, and opens the filter module into a ZelModule owned by
// the caller. LoadZelModule returns an empty string on success or the complaint to print, and each
// successful load is to be matched by FreeZelModule. WideArguments ignores the narrow argv and
// splits the process's wide command line instead, so characters outside the ANSI code page
// survive.
std::string Narrow(const std::wstring& s) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return std::string();
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], cb, nullptr, nullptr);
  // Drops the terminating null that the length -1 made part of the count; an empty string gives 1
  // and ends up with length 0.
  out.resize(static_cast<size_t>(cb - 1));
  return out;
}

std::string LoadZelModule(const std::wstring& path, ZelModule* pModule) {
  std::wstring file = path;
  if (file.empty()) {
    WCHAR self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, sizeof(self) / sizeof(self[0]));
    // A return equal to the array size means the path was truncated.
    if (n == 0 || n >= sizeof(self) / sizeof(self[0]))
      return "cannot find the program's own folder";
    file.assign(self, n);
    size_t slash = file.find_last_of(L"\\/");
    // Keeps the separator: C:\bin\zelplay.exe becomes C:\bin\ZelPushSource.dll.
    file = file.substr(0, slash + 1) + L"ZelPushSource.dll";
  }
  HMODULE h = LoadLibraryW(file.c_str());
  if (!h) return "cannot load " + Narrow(file) + " (error " + std::to_string(GetLastError()) + ")";
  pModule->handle = h;
  pModule->path = file;
  pModule->pfnGetClassObject = reinterpret_cast<PfnDllGetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(h, "DllGetClassObject")));
  pModule->pfnCanUnloadNow = reinterpret_cast<PfnDllCanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
  pModule->pfnRegisterServer = reinterpret_cast<PfnDllRegisterServer>(
      reinterpret_cast<void*>(GetProcAddress(h, "DllRegisterServer")));
  pModule->pfnUnregisterServer = reinterpret_cast<PfnDllRegisterServer>(
      reinterpret_cast<void*>(GetProcAddress(h, "DllUnregisterServer")));
  // Without this export no class object can be obtained, so the library is unloaded and the handle
  // cleared to keep FreeZelModule from releasing it twice.
  if (!pModule->pfnGetClassObject) {
    FreeLibrary(h);
    pModule->handle = nullptr;
    return Narrow(file) + " exports no DllGetClassObject";
  }
  return std::string();
}

void FreeZelModule(ZelModule* pModule) {
  if (pModule->handle) FreeLibrary(static_cast<HMODULE>(pModule->handle));
  pModule->handle = nullptr;
}

std::vector<std::wstring> WideArguments(int, char**) {
  std::vector<std::wstring> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // On failure the list is empty, without even the program name.
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  LocalFree(argv);
  return args;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
