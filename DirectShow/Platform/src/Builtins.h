// Platform-internal activation hooks behind the native CoCreateInstance, tried in this order: the
// class objects the process registered (CoRegisterClassObject); the built-in table, the classes
// the native runtime implements itself (allocator, filter graph, mapper); the registered hook,
// classes registered by in-process servers. Each returns
// REGDB_E_CLASSNOTREG for a class it does not know, so CoCreateInstance tries the next one.
#pragma once

#include "ZelPlatform.h"

// Same contract as IClassFactory::CreateInstance for the class rclsid: *ppv is set to nullptr
// on failure; pUnkOuter non-null asks for aggregation (riid must then be IID_IUnknown).
// CoRegisterClassObject and CoRevokeClassObject once their arguments are checked.
HRESULT ZelRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD* pdwCookie);
HRESULT ZelRevokeClassObject(DWORD dwCookie);
HRESULT ZelCreateProcessClassInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid,
                                      void** ppv);
HRESULT ZelCreateBuiltinInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv);
HRESULT ZelCreateRegisteredInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv);
// Called by CoFreeUnusedLibraries: unloads the in-process servers that agree to be unloaded.
void ZelFreeUnusedRegisteredLibraries();
