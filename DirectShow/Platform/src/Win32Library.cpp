// Loading shared objects at run time: LoadLibrary, GetProcAddress and FreeLibrary over dlopen,
// dlsym and dlclose. The module handle is the dlopen handle, which GetModuleFileName accepts.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "Win32Internal.h"

using zel::win32::WideToUtf8;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A relative path is made absolute, so that GetModuleFileName later reports a full path
  // (dlopen keeps the name as given). A bare name is left to the loader's search.
  char full[PATH_MAX];
  const bool relative = lpLibFileName[0] != '/' && strchr(lpLibFileName, '/') != nullptr;
  if (relative && realpath(lpLibFileName, full) != nullptr) lpLibFileName = full;
  void* handle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return handle;
}

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  std::string path;
  DWORD error = ERROR_SUCCESS;
  if (lpLibFileName == nullptr || !WideToUtf8(lpLibFileName, &path, &error)) {
    SetLastError(lpLibFileName == nullptr ? ERROR_INVALID_PARAMETER : error);
    return nullptr;
  }
  return LoadLibraryA(path.c_str());
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(hModule, lpProcName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr || dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
