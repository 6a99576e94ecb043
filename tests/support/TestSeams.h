// Small pieces many tests share: the garbage value that output parameters are pre-filled with (so
// a call that should write one and does not shows), and a scope that swaps the end-of-writing
// event's factory for a failing one and restores the real one however the test ends.
#pragma once

#include <cstdint>

#include "ZelPlatform.h"
#include "core/WriteDoneEvent.h"

// Pre-fill for pointer out-parameters.
inline void* const kGarbagePointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));

class CEventFactoryOverride {
 public:
  explicit CEventFactoryOverride(CWriteDoneSlot::PFN_CREATE_EVENT pfn) {
    CWriteDoneSlot::SetEventFactoryForTesting(pfn);
  }
  ~CEventFactoryOverride() { CWriteDoneSlot::SetEventFactoryForTesting(nullptr); }
  CEventFactoryOverride(const CEventFactoryOverride&) = delete;
  CEventFactoryOverride& operator=(const CEventFactoryOverride&) = delete;
};
