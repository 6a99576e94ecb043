// The module's exports. The class factory, the entry point and registration are the base
// classes'; these functions only hand over to them.
#include "streams.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  return ZelDllEntryPoint(hInstance, dwReason, pReserved);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ZelDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return ZelDllCanUnloadNow(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
