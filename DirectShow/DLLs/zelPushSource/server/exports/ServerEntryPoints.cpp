// The in-process server's entry points besides DllMain. The class factory and registration are
// the base classes', over the module's g_Templates; these functions only hand over to them. Any
// module of filters on the base classes can use them as they are (the tests' filter module does).
#include "streams.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ZelDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return ZelDllCanUnloadNow(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
