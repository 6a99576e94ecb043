// CLumLightUnknown: a small class of which the module only exports the owner accessor. Its
// objects are three pointer-sized fields: two that this module never touches, then the owner.
// Nothing in the module creates or uses such objects; modules that do bind to GetOwner.
#pragma once

#include "ZelPlatform.h"

class CLumLightUnknown {
 public:
  // Returns the owner as stored; adds no reference. Hosts built with the Microsoft compiler bind
  // to it as `IUnknown* const GetOwner(void)`; a top-level const on a returned pointer changes
  // neither the call nor our symbol, so it is carried only by the decorated export name.
  IUnknown* GetOwner();

 private:
  // Never read here; [[maybe_unused]] keeps clang's unused-private-field check quiet.
  [[maybe_unused]] void* m_pReserved1;
  [[maybe_unused]] void* m_pReserved2;
  IUnknown* m_pOwner;
};
