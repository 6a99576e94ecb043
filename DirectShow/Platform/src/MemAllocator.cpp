// The native CLSID_MemoryAllocator: the base classes' CMemAllocator (BaseClasses/MemAllocator.h,
// compiled into the runtime natively), which the output pins also use as their own pool.
#include "MemAllocator.h"
#include "RuntimeUtil.h"

namespace ZelRuntime {

HRESULT CreateMemAllocator(REFIID iid, void** ppv) {
  return NewMemAllocator(new (std::nothrow) CMemAllocator, iid, ppv);
}

}  // namespace ZelRuntime
