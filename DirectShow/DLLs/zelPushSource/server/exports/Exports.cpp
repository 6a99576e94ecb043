// The module's DllMain; ServerEntryPoints.cpp has the other exports.
#include "core/WriteDoneEvent.h"
#include "streams.h"

// Unloaded (pReserved NULL) with none of its objects alive, the module closes the end-of-writing
// event its slot still holds, which would otherwise outlive it: a handle and its memory lost per
// load and unload. With no object alive no thread of the module runs, so this is safe also when
// the native loader unloads the module at process exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  if (dwReason == DLL_PROCESS_DETACH && !pReserved && ZelDllCanUnloadNow() == S_OK) {
    g_hWriteDoneEvent.Clear();
  }
  return ZelDllEntryPoint(hInstance, dwReason, pReserved);
}
