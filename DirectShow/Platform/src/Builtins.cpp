// Placeholder activation hooks: no built-in classes and no registered servers yet, so every
// class is reported as not registered. Replaced by the native runtime's class table and the
// registry-based activation.
#include "Builtins.h"

HRESULT ZelCreateBuiltinInstance(REFCLSID, IUnknown*, REFIID, void** ppv)
{
    if (ppv != nullptr) {
        *ppv = nullptr;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT ZelCreateRegisteredInstance(REFCLSID, IUnknown*, REFIID, void** ppv)
{
    if (ppv != nullptr) {
        *ppv = nullptr;
    }
    return REGDB_E_CLASSNOTREG;
}

void ZelFreeUnusedRegisteredLibraries() {}
