// Public header for host applications: the filter's class identifier, the private control
// interface through which the writer's side declares the end of writing, and its identifier.
//
// Include it after the platform headers (on Windows: <windows.h> and <dshow.h>; on Linux:
// "ZelPlatform.h", which this header includes for convenience).
#pragma once

#include "ZelPlatform.h"

// {F9EDBB5E-2186-473A-AD90-79E725320833}
inline const CLSID CLSID_ZelPushSource = {
    0xF9EDBB5E, 0x2186, 0x473A, {0xAD, 0x90, 0x79, 0xE7, 0x25, 0x32, 0x08, 0x33}};

// {FAC6956C-358A-4972-B283-9BE6AA02C40C}
inline const IID IID_IZelSourceControl = {
    0xFAC6956C, 0x358A, 0x4972, {0xB2, 0x83, 0x9B, 0xE6, 0xAA, 0x02, 0xC4, 0x0C}};

// Obtained from the filter by QueryInterface. Slots after IUnknown, in this order:
struct IZelSourceControl : public IUnknown {
  // Stores a value; it has no effect on the filter's behaviour. Always S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetControlValue(int value) = 0;
  // The writer's side has finished the file: a reader that comes to the end of the data ends
  // the stream instead of waiting. Affects the most recently loaded filter's event, which every
  // filter of the process shares. May be called from any thread. Always S_OK.
  virtual HRESULT STDMETHODCALLTYPE SignalEndOfWriting() = 0;
};
