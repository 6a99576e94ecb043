// The one header that decides the platform. On Windows it brings in the SDK headers that
// MinGW-w64 installs; elsewhere our own declarations of the Win32, COM and DirectShow subset the
// module and its tests use, with the published names, method order and GUID values (the Win32
// and COM core for C too, the DirectShow part for C++ only).
// No other file of the project tests _WIN32: where behaviour differs, CMake picks a file per
// platform (posix/ and windows/ folders).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <amvideo.h>
#include <mmreg.h>
#include <dshow.h>
#include <wchar.h>
#include <stdlib.h>
#else
#include "native/NativeWin32.h"
#include "native/NativeCom.h"
#ifdef __cplusplus
#include "native/NativeDShow.h"
#endif
#endif
