// The module-table entry points behind a module's DllGetClassObject and DllMain. Kept apart from
// ClassFactory.cpp so that executables which only use the class factory need no g_Templates.
#include "ClassFactory.h"

HINSTANCE g_hInst = NULL;
DWORD g_amPlatform = 0;

HRESULT ZelDllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv) {
  return ZelGetClassObjectFromTable(g_Templates, g_cTemplates, rClsID, riid, ppv);
}

BOOL ZelDllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(hInstance);
      g_hInst = hInstance;
      // Every 64-bit Windows is of the NT family.
      g_amPlatform = VER_PLATFORM_WIN32_NT;
      ZelInitTemplates(g_Templates, g_cTemplates, TRUE);
      break;
    case DLL_PROCESS_DETACH:
      ZelInitTemplates(g_Templates, g_cTemplates, FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}
