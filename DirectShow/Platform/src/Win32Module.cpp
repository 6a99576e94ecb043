// Module queries. A native HMODULE is either an address inside a loaded module (what a module's
// entry point is handed) or a handle from dlopen; NULL is the executable.
#include "Win32Internal.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <unistd.h>

namespace zel::win32 {
namespace {

bool ExecutablePath(std::string* path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return false;
  path->assign(buffer, static_cast<size_t>(n));
  return true;
}

struct AddressQuery {
  uintptr_t address;
  bool found;
  std::string name;  // empty: the executable
};

int FindContainingObject(struct dl_phdr_info* info, size_t, void* data) {
  AddressQuery* query = static_cast<AddressQuery*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (query->address >= start && query->address - start < segment.p_memsz) {
      query->found = true;
      query->name = info->dlpi_name ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}

// A dlopen handle is the loader's record of the object; it is only dereferenced once found
// among the loaded objects, so a stray pointer is never read.
bool HandlePath(HMODULE module, std::string* name) {
  void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) return false;
  struct link_map* map = nullptr;
  const bool listed = dlinfo(self, RTLD_DI_LINKMAP, &map) == 0;
  dlclose(self);
  if (!listed) return false;
  while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
  for (; map != nullptr; map = map->l_next) {
    if (static_cast<void*>(map) == module) {
      name->assign(map->l_name ? map->l_name : "");
      return true;
    }
  }
  return false;
}

bool ModulePath(HMODULE module, std::string* path) {
  if (module == nullptr) return ExecutablePath(path);
  AddressQuery query{reinterpret_cast<uintptr_t>(module), false, std::string()};
  dl_iterate_phdr(FindContainingObject, &query);
  std::string name;
  if (query.found) {
    name = query.name;
  } else if (!HandlePath(module, &name)) {
    return false;
  }
  if (name.empty()) return ExecutablePath(path);
  path->assign(name);
  return true;
}

// The documented rule: the path with terminator and its length when it fits; otherwise the
// buffer filled with a truncated, terminated path, nSize returned, ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD CopyModulePath(const std::basic_string<Char>& value, Char* buffer, DWORD size) {
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (value.size() < size) {
    value.copy(buffer, value.size());
    buffer[value.size()] = Char(0);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value.size());
  }
  value.copy(buffer, size - 1);
  buffer[size - 1] = Char(0);
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// The body of GetModuleFileNameA and W: the path found for hModule, in the buffer's width
// (convert), copied by the rule above.
template <class Char, class Convert>
DWORD ModuleFileName(HMODULE hModule, Char* buffer, DWORD size, Convert convert) {
  if (buffer == nullptr && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (!ModulePath(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyModulePath(convert(path), buffer, size);
}

}  // namespace
}  // namespace zel::win32

using namespace zel::win32;

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return ModuleFileName(hModule, lpFilename, nSize, [](const std::string& path) { return path; });
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  return ModuleFileName(hModule, lpFilename, nSize, Utf8ToWideEscaped);
}

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

extern "C" void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString) fputs(lpOutputString, stderr);
}

extern "C" void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  std::string text;
  DWORD error = ERROR_SUCCESS;
  const size_t count = wcslen(lpOutputString);
  // Text that is not Unicode is written character by character, lossy but never dropped.
  if (!WideToUtf8(lpOutputString, count, &text, &error)) {
    text.clear();
    for (size_t i = 0; i < count; ++i) {
      std::string one;
      text += WideToUtf8(lpOutputString + i, 1, &one, &error) ? one : std::string("\xEF\xBF\xBD");
    }
  }
  fputs(text.c_str(), stderr);
}
