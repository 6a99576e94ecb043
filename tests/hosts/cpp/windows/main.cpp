// A Windows host written in C++ against the installed ZelPushSource.h: the registered filter
// created with IID_PPV_ARGS into a smart pointer, its interfaces reached through __uuidof, live
// following set in a second unit, then the end of writing. Exit status 0 when all calls succeed.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdio>

#include "../HostLive.h"

using Microsoft::WRL::ComPtr;

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  HRESULT hr;
  {
    ComPtr<IBaseFilter> source;
    ComPtr<IZelSourceControl> control;
    hr =
        CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&source));
    if (SUCCEEDED(hr)) hr = source.As(&control);
    if (SUCCEEDED(hr) && (__uuidof(IZelFollowControl) != IID_IZelFollowControl ||
                          __uuidof(control.Get()) != IID_IZelSourceControl)) {
      hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = SetLiveMode(source.Get());
    if (SUCCEEDED(hr)) hr = control->SignalEndOfWriting();
  }
  CoUninitialize();
  std::printf("c++ host: %s (0x%08lX)\n", SUCCEEDED(hr) ? "ok" : "FAILED",
              static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}
