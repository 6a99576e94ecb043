// Natively the loader does not call DllMain: this object does, when the shared object is loaded
// and unloaded. The module handle is an address inside the module, which is what the native
// GetModuleFileName resolves. The module has its own copy of the platform, whose handle table
// goes with it: emptied by DllMain, its storage is given back after it.
#include "ZelPlatform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved);

namespace {

char g_moduleAnchor;

struct ModuleAttach {
  ModuleAttach() { DllMain(Handle(), DLL_PROCESS_ATTACH, nullptr); }
  ~ModuleAttach() {
    DllMain(Handle(), DLL_PROCESS_DETACH, nullptr);
    ZelReleaseIdleHandleTable();
  }
  static HINSTANCE Handle() { return reinterpret_cast<HINSTANCE>(&g_moduleAnchor); }
};

const ModuleAttach g_attach;

}  // namespace
