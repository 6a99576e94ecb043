// The AVX2 start-code kernel, compiled with -mavx2 -mpopcnt (this file only). Each step takes 64
// positions: two 32-byte compares per byte value give 64-bit masks of the zero bytes, the 01 bytes
// and the bytes that may be a header code; shifting the masks by one to three positions (with the
// bits of the step before) lines up each 00 00 01 prefix with its code byte. A step with a
// sequence or GOP header code goes to the portable kernel, which records it; with picture hits,
// a step's codes are taken from its masks, one set bit at a time. What this file shares with the
// SSE2 kernel (PrefixMasks.h) has internal linkage, so no instruction of this set can reach code
// that runs without the processor check.
#include "VectorStartCodeScan.h"

#include "PrefixMasks.h"

#include <immintrin.h>

namespace {

// Bit k of the result: byte k of the 64 bytes that lo (0..31) and hi (32..63) compared.
uint64_t Mask64(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

}  // namespace

template <EScanHits eHits>
size_t ScanStartCodesAvx2(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                          START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  uint64_t llZeroBefore = BitsBefore(pCode, 0x00);
  uint64_t llOneBefore = BitsBefore(pCode, 0x01);
  const __m256i vZero = _mm256_setzero_si256();
  const __m256i vOne = _mm256_set1_epi8(0x01);
  // (b | 0x0B) == 0xBB for B3 and B8, and for a few other bytes the portable kernel tells apart.
  const __m256i vHeaderOr = _mm256_set1_epi8(0x0B);
  const __m256i vHeaderIs = _mm256_set1_epi8(static_cast<char>(0xBB));
  size_t i = 0;
  for (; i + 64 <= cb; i += 64) {
    const uint8_t* p = pCode + i;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const uint64_t llZero = Mask64(_mm256_cmpeq_epi8(lo, vZero), _mm256_cmpeq_epi8(hi, vZero));
    const uint64_t llOne = Mask64(_mm256_cmpeq_epi8(lo, vOne), _mm256_cmpeq_epi8(hi, vOne));
    const uint64_t llHeader = Mask64(_mm256_cmpeq_epi8(_mm256_or_si256(lo, vHeaderOr), vHeaderIs),
                                     _mm256_cmpeq_epi8(_mm256_or_si256(hi, vHeaderOr), vHeaderIs));
    const uint64_t llPrefix = PrefixMask(llZero, llOne, llZeroBefore, llOneBefore);
    llZeroBefore = llZero;
    llOneBefore = llOne;
    const uint64_t llReported = eHits == EScanHits::Headers ? llHeader : llHeader | llZero;
    if (llPrefix & llReported) {
      if (!TakeStepHits<eHits>(pCode, i, llPrefix & llReported, pllPictures, pHits, cHitsMax,
                               pcHits)) {
        return i;
      }
      continue;
    }
    *pllPictures += static_cast<uint64_t>(_mm_popcnt_u64(llPrefix & llZero));
  }
  return PortableFrom<eHits>(pCode, i, cb, pllPictures, pHits, cHitsMax, pcHits);
}

template size_t ScanStartCodesAvx2<EScanHits::Headers>(const uint8_t*, size_t, uint64_t*,
                                                       START_CODE_HIT*, size_t, size_t*);
template size_t ScanStartCodesAvx2<EScanHits::PicturesAndHeaders>(const uint8_t*, size_t, uint64_t*,
                                                                  START_CODE_HIT*, size_t, size_t*);
