// A native host written in C against the installed ZelPushSource.h: it creates the filter
// through the module's DllGetClassObject (the host links ZelPushSource.so) and uses the filter's
// own interfaces from C. The native platform declares DirectShow for C++ only, so a C host does
// not build a graph here. Exit status 0 when every call answers as documented and the module can
// unload afterwards.
#define COBJMACROS
#include <stdio.h>

#include "../HostSource.h"

int main(void) {
  IClassFactory* pFactory = NULL;
  IUnknown* pSource = NULL;
  HRESULT hr = DllGetClassObject(&CLSID_ZelPushSource, &IID_IClassFactory, (void**)&pFactory);
  if (SUCCEEDED(hr))
    hr = IClassFactory_CreateInstance(pFactory, NULL, &IID_IUnknown, (void**)&pSource);
  if (FAILED(hr)) {
    fprintf(stderr, "c host: creating the filter failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  hr = CheckFollowControl(pSource);
  if (SUCCEEDED(hr)) hr = EndWriting(pSource);
  IUnknown_Release(pSource);
  IClassFactory_Release(pFactory);
  if (SUCCEEDED(hr) && DllCanUnloadNow() != S_OK) {
    fprintf(stderr, "c host: objects left alive in the module\n");
    hr = E_FAIL;
  }
  printf("c host: %s\n", SUCCEEDED(hr) ? "the filter's interfaces answer from C" : "FAILED");
  return SUCCEEDED(hr) ? 0 : 1;
}
