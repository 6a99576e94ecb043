// A native host in C that links the platform layer alone (ZelPushSource::Platform) and creates
// the registered filter through CoCreateInstance: the filter's interfaces answer, and the
// end-of-writing signal is taken.
#define COBJMACROS
#include <stdio.h>

#include "ZelPushSource.h"

int main(void) {
  HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    fprintf(stderr, "platform host: CoInitializeEx failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  IZelSourceControl* pControl = NULL;
  hr = CoCreateInstance(&CLSID_ZelPushSource, NULL, CLSCTX_INPROC_SERVER, &IID_IZelSourceControl,
                        (void**)&pControl);
  if (SUCCEEDED(hr)) {
    IZelFollowControl* pFollow = NULL;
    DWORD flags = ~(DWORD)0;
    hr = IZelSourceControl_QueryInterface(pControl, &IID_IZelFollowControl, (void**)&pFollow);
    if (SUCCEEDED(hr)) hr = IZelFollowControl_GetFollowMode(pFollow, &flags);
    if (SUCCEEDED(hr) && flags != 0) hr = E_UNEXPECTED;  // the default mode
    if (pFollow) IZelFollowControl_Release(pFollow);
    if (SUCCEEDED(hr)) hr = IZelSourceControl_SignalEndOfWriting(pControl);
    IZelSourceControl_Release(pControl);
  }
  CoUninitialize();
  if (FAILED(hr)) {
    fprintf(stderr, "platform host: FAILED: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  printf("platform host: created through CoCreateInstance; its interfaces answer\n");
  return 0;
}
