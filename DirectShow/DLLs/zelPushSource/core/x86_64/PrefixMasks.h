// The scalar half of the vector kernels' steps: lining up each 00 00 01 prefix with its code
// byte in 64-bit masks of one step's zero and 01 bytes, and handing a step with codes to report to
// the portable kernel. The functions have internal linkage, so
// each kernel file compiles its own copy with its own instruction set and no copy built for one
// set can stand in for another's.
#pragma once

#include <cstdint>

#include "core/StartCodeScan.h"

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

// The portable kernel of the same hits, for a step with codes to report and for the last
// positions.
template <EScanHits eHits>
size_t PortableFrom(const uint8_t* pCode, size_t iFirst, size_t cb, uint64_t* pllPictures,
                    START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  return eHits == EScanHits::Headers
             ? ScanStartCodesPortableFrom(pCode, iFirst, cb, pllPictures, pHits, cHitsMax, pcHits)
             : ScanPictureCodesPortableFrom(pCode, iFirst, cb, pllPictures, pHits, cHitsMax,
                                            pcHits);
}

// Appends the hits of one step of PicturesAndHeaders: llCodes marks the code bytes after a prefix
// that are 00 or may be a header's (pCode + i is the step's first position); enough hit slots
// are free.
inline void AppendStepHits(const uint8_t* pCode, size_t i, uint64_t llCodes, uint64_t* pllPictures,
                           START_CODE_HIT* pHits, size_t* pcHits) {
  for (; llCodes; llCodes &= llCodes - 1) {
    const size_t k = i + static_cast<size_t>(__builtin_ctzll(llCodes));
    const uint8_t bCode = pCode[k];
    if (bCode != 0x00 && bCode != 0xB3 && bCode != 0xB8) continue;
    START_CODE_HIT& hit = pHits[(*pcHits)++];
    hit.llPicturesBefore = *pllPictures;
    hit.dwPosition = static_cast<uint32_t>(k);
    hit.dwCode = bCode;
    if (bCode == 0x00) ++*pllPictures;
  }
}

// The hits of a step with codes to report (llCodes: the code bytes after a prefix that are 00 or
// may be a header's): false, taking none, when too few hit slots are left for a whole step.
template <EScanHits eHits>
bool TakeStepHits(const uint8_t* pCode, size_t i, uint64_t llCodes, uint64_t* pllPictures,
                  START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  if (cHitsMax - *pcHits < HitsMin(eHits)) return false;
  if (eHits == EScanHits::Headers) {
    PortableFrom<eHits>(pCode, i, i + 64, pllPictures, pHits, cHitsMax, pcHits);
  } else {
    AppendStepHits(pCode, i, llCodes, pllPictures, pHits, pcHits);
  }
  return true;
}

}  // namespace
