// CLumLightUnknown: a small class of which the module only exports the owner accessor. Its
// objects are three pointer-sized fields: two that this module never touches, then the owner.
// Nothing in the module creates or uses such objects; modules that do bind to GetOwner.
#pragma once

#include "ZelPlatform.h"

class CLumLightUnknown {
 public:
  // Returns the owner as stored; adds no reference.
  IUnknown* const GetOwner();

 private:
  void* m_pReserved1;
  void* m_pReserved2;
  IUnknown* m_pOwner;
};
