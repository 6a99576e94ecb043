// IZelFollowControl from C++ through its IID, in a second unit that includes the header: the
// program links one copy of each identifier.
#include "HostLive.h"

#include <cstdio>

HRESULT SetLiveMode(IUnknown* pSource) {
  IZelFollowControl* pFollow = nullptr;
  HRESULT hr = pSource->QueryInterface(IID_IZelFollowControl, reinterpret_cast<void**>(&pFollow));
  if (FAILED(hr)) {
    std::fprintf(stderr, "c++ host: no IZelFollowControl: 0x%08lX\n",
                 static_cast<unsigned long>(hr));
    return hr;
  }
  DWORD dwFlags = 0;
  hr = pFollow->SetFollowMode(ZEL_FOLLOW_ALL);
  if (SUCCEEDED(hr)) hr = pFollow->GetFollowMode(&dwFlags);
  if (SUCCEEDED(hr) && dwFlags != ZEL_FOLLOW_ALL) hr = E_FAIL;
  if (FAILED(hr)) {
    std::fprintf(stderr, "c++ host: live mode not set: 0x%08lX, flags 0x%lX\n",
                 static_cast<unsigned long>(hr), static_cast<unsigned long>(dwFlags));
  }
  pFollow->Release();
  return hr;
}
