// The scalar half of the vector kernels' steps: lining up each 00 00 01 prefix with its code
// byte in 64-bit masks of one step's zero and 01 bytes. The functions have internal linkage, so
// each kernel file compiles its own copy with its own instruction set and no copy built for one
// set can stand in for another's.
#pragma once

#include <cstdint>

namespace {

// Bits 61, 62, 63 set where the three bytes before pCode equal `value`: the "step before" of a
// kernel's first step.
inline uint64_t BitsBefore(const uint8_t* pCode, uint8_t value) {
  uint64_t llBits = 0;
  for (int k = 1; k <= 3; ++k) llBits |= static_cast<uint64_t>(pCode[-k] == value) << (64 - k);
  return llBits;
}

// Bit k: byte k of the step is a code byte after 00 00 01 (zero and one: the step's masks of
// 00 and 01 bytes; the "before" masks are the previous step's).
inline uint64_t PrefixMask(uint64_t llZero, uint64_t llOne, uint64_t llZeroBefore,
                           uint64_t llOneBefore) {
  return ((llZero << 3) | (llZeroBefore >> 61)) & ((llZero << 2) | (llZeroBefore >> 62)) &
         ((llOne << 1) | (llOneBefore >> 63));
}

}  // namespace
