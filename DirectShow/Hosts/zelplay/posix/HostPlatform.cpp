// Linux side of the host support: dlopen of ZelPushSource.so beside the program or in ../lib,
// UTF-8 arguments, isatty.
#include "HostSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

std::wstring Widen(const char* s) {
  int cch = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (cch <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(cch), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, &out[0], cch);
  out.resize(static_cast<size_t>(cch - 1));
  return out;
}

}  // namespace

std::string CZelModule::Load(const std::wstring& path) {
  Free();
  std::string file = Narrow(path);
  if (file.empty()) {
    // Beside the program (the build tree), else in ../lib as installed (bin/zelplay and
    // lib/ZelPushSource.so under one prefix).
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "cannot find the program's own folder";
    self[n] = '\0';
    const std::string folder = std::string(self).substr(0, std::string(self).rfind('/') + 1);
    const std::string beside = folder + "ZelPushSource.so";
    const std::string installed = folder + "../lib/ZelPushSource.so";
    if (access(beside.c_str(), F_OK) == 0) {
      file = beside;
    } else if (access(installed.c_str(), F_OK) == 0) {
      file = installed;
    } else {
      return "cannot find the module: no " + beside + " nor " + installed +
             " (name it with --module)";
    }
  }
  // Absolute, so that the module registers (GetModuleFileName) a path valid from any folder.
  char full[PATH_MAX];
  if (realpath(file.c_str(), full) != nullptr) file = full;
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::string("cannot load ") + file + ": " + dlerror();
  m_pfnGetClassObject = reinterpret_cast<PfnDllGetClassObject>(dlsym(h, "DllGetClassObject"));
  if (!m_pfnGetClassObject) {
    dlclose(h);
    return file + " exports no DllGetClassObject";
  }
  m_pHandle = h;
  m_path = Widen(file.c_str());
  m_pfnRegisterServer = reinterpret_cast<PfnDllRegisterServer>(dlsym(h, "DllRegisterServer"));
  m_pfnUnregisterServer = reinterpret_cast<PfnDllRegisterServer>(dlsym(h, "DllUnregisterServer"));
  return std::string();
}

void CZelModule::Free() {
  if (m_pHandle) dlclose(m_pHandle);
  m_pHandle = nullptr;
  m_pfnGetClassObject = nullptr;
  m_pfnRegisterServer = nullptr;
  m_pfnUnregisterServer = nullptr;
}

std::vector<std::wstring> WideArguments(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(Widen(argv[i]));
  return args;
}

bool StderrIsTerminal() { return isatty(2) != 0; }
