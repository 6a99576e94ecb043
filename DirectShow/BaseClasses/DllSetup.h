// Self-registration of an in-process server: the COM server entries of every factory template
// and, through the filter mapper, the filter records of the templates that have setup data.
// A module's DllRegisterServer / DllUnregisterServer return AMovieDllRegisterServer2(TRUE/FALSE).
#pragma once

#include "ClassFactory.h"

// Over the module's g_Templates / g_cTemplates and the g_hInst recorded at process attach
// (DllEntry.cpp).
// Registering writes, per template, CLSID\{clsid} (default: m_Name) and its InprocServer32
// (default: the module's path, ThreadingModel "Both") under HKEY_CLASSES_ROOT with the ANSI
// registry functions; then, inside CoInitialize / CoUninitialize, asks IFilterMapper2 (or
// IFilterMapper when that cannot be created) to unregister and register each filter.
// Unregistering removes the filters, then, only if everything succeeded, the CLSID keys.
// 0x80070002 (not found) from the mapper counts as success. Returns the first failure, else the
// result of the last call.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// One filter's record, as AMovieDllRegisterServer2 updates each template's through the filter
// mapper (IFilterMapper2, else IFilterMapper): unregistered, then with bRegister registered
// again; 0x80070002 counts as S_OK. COM must be usable on the calling thread. E_POINTER for a
// NULL pSetup. CBaseFilter's IAMovieSetup uses it.
HRESULT ZelRegisterFilterWithMapper(const AMOVIESETUP_FILTER* pSetup, BOOL bRegister);

// The same over an explicit table, for a module whose handle is hModule.
HRESULT ZelRegisterServerFromTable(const CFactoryTemplate* pTemplates, int cTemplates,
                                   HMODULE hModule, BOOL bRegister);
