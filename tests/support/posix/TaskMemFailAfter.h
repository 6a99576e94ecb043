// Native only: task memory (CoTaskMemAlloc and CoTaskMemRealloc) fails after n more allocations
// for the guard's scope, through the native runtime's fault seam.
#pragma once

#include "ZelPlatform.h"

class CTaskMemFailAfter {
 public:
  explicit CTaskMemFailAfter(LONG n) { ZelSetCoTaskMemAllocFailAfter(n); }
  ~CTaskMemFailAfter() { ZelSetCoTaskMemAllocFailAfter(-1); }
  CTaskMemFailAfter(const CTaskMemFailAfter&) = delete;
  CTaskMemFailAfter& operator=(const CTaskMemFailAfter&) = delete;
};
