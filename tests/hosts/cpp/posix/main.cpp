// A native host written in C++ against the installed ZelPushSource.h: the filter created through
// the module's DllGetClassObject (the host links ZelPushSource.so), live following set in a
// second unit, then the end of writing. Exit status 0 when all calls succeed and the module can
// unload afterwards.
#include <cstdio>

#include "../HostLive.h"

int main() {
  IClassFactory* pFactory = nullptr;
  IZelSourceControl* pControl = nullptr;
  HRESULT hr = DllGetClassObject(CLSID_ZelPushSource, IID_IClassFactory,
                                 reinterpret_cast<void**>(&pFactory));
  if (SUCCEEDED(hr)) {
    hr = pFactory->CreateInstance(nullptr, IID_IZelSourceControl,
                                  reinterpret_cast<void**>(&pControl));
    pFactory->Release();
  }
  if (SUCCEEDED(hr)) {
    hr = SetLiveMode(pControl);
    if (SUCCEEDED(hr)) hr = pControl->SignalEndOfWriting();
    pControl->Release();
  }
  if (SUCCEEDED(hr) && DllCanUnloadNow() != S_OK) hr = E_FAIL;
  std::printf("c++ host: %s (0x%08lX)\n", SUCCEEDED(hr) ? "ok" : "FAILED",
              static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}
