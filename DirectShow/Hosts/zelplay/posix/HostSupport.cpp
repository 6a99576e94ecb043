// Linux side of zelplay's host support: dlopen of ZelPushSource.so beside the program, UTF-8
// arguments, isatty.
#include "HostSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// Converts text between wide strings and UTF-8, and opens the filter module into a ZelModule that
// the caller owns. LoadZelModule takes the path given or builds one from the program's own folder,
// then fills in the handle, the path and the exports; an empty string means success. FreeZelModule
// is its counterpart, after which the stored function pointers must no longer be called.
std::string Narrow(const std::wstring& s) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return std::string();
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], cb, nullptr, nullptr);
  // The length -1 makes the count include the terminating null: "ab" gives 3, trimmed here to 2.
  out.resize(static_cast<size_t>(cb - 1));
  return out;
}

static std::wstring Widen(const char* s) {
  int cch = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (cch <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(cch), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, &out[0], cch);
  out.resize(static_cast<size_t>(cch - 1));
  return out;
}

std::string LoadZelModule(const std::wstring& path, ZelModule* pModule) {
  std::string file = Narrow(path);
  if (file.empty()) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "cannot find the program's own folder";
    // readlink adds no terminator, which is why it was offered one byte less than the array holds.
    self[n] = '\0';
    file = self;
    // Keeps the slash: /opt/bin/zelplay becomes /opt/bin/ZelPushSource.so.
    file = file.substr(0, file.rfind('/') + 1) + "ZelPushSource.so";
  }
  // Absolute, so that the module registers (GetModuleFileName) a path valid from any folder.
  char full[PATH_MAX];
  // If the path cannot be resolved it stays as given, and dlopen reports the failure.
  if (realpath(file.c_str(), full) != nullptr) file = full;
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::string("cannot load ") + file + ": " + dlerror();
  pModule->handle = h;
  pModule->path = Widen(file.c_str());
  pModule->pfnGetClassObject =
      reinterpret_cast<PfnDllGetClassObject>(dlsym(h, "DllGetClassObject"));
  pModule->pfnCanUnloadNow = reinterpret_cast<PfnDllCanUnloadNow>(dlsym(h, "DllCanUnloadNow"));
  pModule->pfnRegisterServer =
      reinterpret_cast<PfnDllRegisterServer>(dlsym(h, "DllRegisterServer"));
  pModule->pfnUnregisterServer =
      reinterpret_cast<PfnDllRegisterServer>(dlsym(h, "DllUnregisterServer"));
  // The one export that is required; the others may be null.
  if (!pModule->pfnGetClassObject) {
    dlclose(h);
    pModule->handle = nullptr;
    return file + " exports no DllGetClassObject";
  }
  return std::string();
}

void FreeZelModule(ZelModule* pModule) {
  if (pModule->handle) dlclose(pModule->handle);
  // Makes a second call do nothing.
  pModule->handle = nullptr;
}

std::vector<std::wstring> WideArguments(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(Widen(argv[i]));
  return args;
}

bool StderrIsTerminal() { return isatty(2) != 0; }
