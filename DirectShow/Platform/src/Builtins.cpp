// The classes the native runtime implements itself, behind CoCreateInstance: the memory
// allocator, the filter graph (with and without its own thread, which are the same object here),
// the system clock and the filter mapper. None of them can be aggregated. Registered in-process
// servers are activated by ComActivation.cpp.
#include "Builtins.h"
#include "FilterMapper.h"
#include "MemAllocator.h"
#include "RuntimeUtil.h"

namespace {

// The native CLSID_MemoryAllocator is the allocator the output pins also use as their own pool.
HRESULT CreateMemAllocator(REFIID iid, void** ppv) {
  return NewMemAllocator(new (std::nothrow) CMemAllocator, iid, ppv);
}

struct BuiltinClass {
  const CLSID* clsid;                 // the published class identifier
  HRESULT (*create)(REFIID, void**);  // makes one instance and queries it for the IID
};

const BuiltinClass kBuiltins[] = {
    {&CLSID_MemoryAllocator, &CreateMemAllocator},
    {&CLSID_FilterGraph, &ZelRuntime::CreateFilterGraph},
    {&CLSID_FilterGraphNoThread, &ZelRuntime::CreateFilterGraph},
    {&CLSID_SystemClock, &ZelRuntime::CreateSystemClock},
    {&CLSID_FilterMapper2, &ZelRuntime::CreateFilterMapper},
};

}  // namespace

HRESULT ZelCreateBuiltinInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const BuiltinClass& c : kBuiltins) {
    if (!IsEqualCLSID(rclsid, *c.clsid)) continue;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return c.create(riid, ppv);
  }
  return REGDB_E_CLASSNOTREG;
}
