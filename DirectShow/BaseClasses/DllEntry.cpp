// The module-table entry points behind a module's DllGetClassObject, DllMain and
// DllRegisterServer. Kept apart from ClassFactory.cpp and DllSetup.cpp so that executables which
// only use the class factory or the filter base (IAMovieSetup) need no g_Templates.
#include "ClassFactory.h"
#include "DllSetup.h"

HINSTANCE g_hInst = nullptr;

HRESULT ZelDllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv) {
  return ZelGetClassObjectFromTable(g_Templates, g_cTemplates, rClsID, riid, ppv);
}

BOOL ZelDllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(hInstance);
      g_hInst = hInstance;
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

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  return ZelRegisterServerFromTable(g_Templates, g_cTemplates, g_hInst, bRegister);
}
