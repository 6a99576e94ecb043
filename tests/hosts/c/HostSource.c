// The C host's use of the filter's interfaces: QueryInterface for both IIDs and calls through
// the COBJMACROS, so the C declarations are checked against the module's own vtables.
#define COBJMACROS
#include "HostSource.h"

#include <stdio.h>

// The comparison is exact, so a success code other than the expected one also counts as a failure.
// S_FALSE where S_OK was expected, or S_OK where E_INVALIDARG was expected, comes back as E_FAIL,
// so callers can test the result with SUCCEEDED alone.
static HRESULT Expect(const char* pWhat, HRESULT hrExpected, HRESULT hr) {
  if (hr == hrExpected) return S_OK;
  fprintf(stderr, "c host: %s gave 0x%08lX, expected 0x%08lX\n", pWhat, (unsigned long)hr,
          (unsigned long)hrExpected);
  return FAILED(hr) ? hr : E_FAIL;
}

static HRESULT ExpectFlags(IZelFollowControl* pFollow, DWORD dwExpected) {
  // Starts with all bits set, so a GetFollowMode that returns S_OK without writing the flags
  // matches neither 0 nor a real combination.
  DWORD dwFlags = 0xFFFFFFFFu;
  HRESULT hr = Expect("GetFollowMode", S_OK, IZelFollowControl_GetFollowMode(pFollow, &dwFlags));
  if (SUCCEEDED(hr) && dwFlags != dwExpected) {
    fprintf(stderr, "c host: follow flags 0x%lX, expected 0x%lX\n", (unsigned long)dwFlags,
            (unsigned long)dwExpected);
    hr = E_FAIL;
  }
  return hr;
}

HRESULT CheckFollowControl(IUnknown* pSource) {
  IZelFollowControl* pFollow = NULL;
  HRESULT hr = Expect("QueryInterface(IID_IZelFollowControl)", S_OK,
                      IUnknown_QueryInterface(pSource, &IID_IZelFollowControl, (void**)&pFollow));
  if (FAILED(hr)) return hr;
  hr = ExpectFlags(pFollow, 0);
  if (SUCCEEDED(hr)) {
    // PARTIAL_BLOCKS on its own must be refused. The flags are read again afterwards, because a
    // call that stored the value before refusing it would still return the expected code.
    hr = Expect("SetFollowMode(PARTIAL_BLOCKS)", E_INVALIDARG,
                IZelFollowControl_SetFollowMode(pFollow, ZEL_FOLLOW_PARTIAL_BLOCKS));
  }
  if (SUCCEEDED(hr)) hr = ExpectFlags(pFollow, 0);
  if (SUCCEEDED(hr)) {
    hr = Expect("SetFollowMode(ALL)", S_OK,
                IZelFollowControl_SetFollowMode(pFollow, ZEL_FOLLOW_ALL));
  }
  if (SUCCEEDED(hr)) hr = ExpectFlags(pFollow, ZEL_FOLLOW_ALL);
  if (SUCCEEDED(hr))
    hr = Expect("SetFollowMode(0)", S_OK, IZelFollowControl_SetFollowMode(pFollow, 0));
  // Every path after a successful QueryInterface comes through here, since later steps are skipped
  // by testing hr instead of returning early.
  IZelFollowControl_Release(pFollow);
  return hr;
}

HRESULT EndWriting(IUnknown* pSource) {
  IZelSourceControl* pControl = NULL;
  HRESULT hr = Expect("QueryInterface(IID_IZelSourceControl)", S_OK,
                      IUnknown_QueryInterface(pSource, &IID_IZelSourceControl, (void**)&pControl));
  if (FAILED(hr)) return hr;
  hr = Expect("SetControlValue", S_OK, IZelSourceControl_SetControlValue(pControl, 7));
  if (SUCCEEDED(hr)) {
    hr = Expect("SignalEndOfWriting", S_OK, IZelSourceControl_SignalEndOfWriting(pControl));
  }
  IZelSourceControl_Release(pControl);
  return hr;
}
