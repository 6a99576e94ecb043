// The SSE2 start-code kernel, for x86-64 processors without AVX2 (SSE2 is part of every x86-64
// processor, so this file needs no flag of its own). The same 64-position steps as the AVX2
// kernel (and the same two kinds of hits), from four 16-byte compares per byte value; the bits are
// counted without POPCNT, which not every such processor has.
#include "VectorStartCodeScan.h"

#include "PrefixMasks.h"

#include <emmintrin.h>

namespace {

// Bit k of the result: byte k of the 64 bytes that the four 16-byte compares covered.
uint64_t Mask64(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48);
}

uint64_t CountBits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
}

}  // namespace

template <EScanHits eHits>
size_t ScanStartCodesSse2(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                          START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  uint64_t llZeroBefore = BitsBefore(pCode, 0x00);
  uint64_t llOneBefore = BitsBefore(pCode, 0x01);
  const __m128i vZero = _mm_setzero_si128();
  const __m128i vOne = _mm_set1_epi8(0x01);
  const __m128i vHeaderOr = _mm_set1_epi8(0x0B);
  const __m128i vHeaderIs = _mm_set1_epi8(static_cast<char>(0xBB));
  size_t i = 0;
  for (; i + 64 <= cb; i += 64) {
    const uint8_t* p = pCode + i;
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const uint64_t llZero = Mask64(_mm_cmpeq_epi8(v[0], vZero), _mm_cmpeq_epi8(v[1], vZero),
                                   _mm_cmpeq_epi8(v[2], vZero), _mm_cmpeq_epi8(v[3], vZero));
    const uint64_t llOne = Mask64(_mm_cmpeq_epi8(v[0], vOne), _mm_cmpeq_epi8(v[1], vOne),
                                  _mm_cmpeq_epi8(v[2], vOne), _mm_cmpeq_epi8(v[3], vOne));
    const uint64_t llPrefix = PrefixMask(llZero, llOne, llZeroBefore, llOneBefore);
    llZeroBefore = llZero;
    llOneBefore = llOne;
    if (!llPrefix) continue;
    const uint64_t llHeader = Mask64(_mm_cmpeq_epi8(_mm_or_si128(v[0], vHeaderOr), vHeaderIs),
                                     _mm_cmpeq_epi8(_mm_or_si128(v[1], vHeaderOr), vHeaderIs),
                                     _mm_cmpeq_epi8(_mm_or_si128(v[2], vHeaderOr), vHeaderIs),
                                     _mm_cmpeq_epi8(_mm_or_si128(v[3], vHeaderOr), vHeaderIs));
    const uint64_t llReported = eHits == EScanHits::Headers ? llHeader : llHeader | llZero;
    if (llPrefix & llReported) {
      if (!TakeStepHits<eHits>(pCode, i, llPrefix & llReported, pllPictures, pHits, cHitsMax,
                               pcHits)) {
        return i;
      }
      continue;
    }
    *pllPictures += CountBits(llPrefix & llZero);
  }
  return PortableFrom<eHits>(pCode, i, cb, pllPictures, pHits, cHitsMax, pcHits);
}

template size_t ScanStartCodesSse2<EScanHits::Headers>(const uint8_t*, size_t, uint64_t*,
                                                       START_CODE_HIT*, size_t, size_t*);
template size_t ScanStartCodesSse2<EScanHits::PicturesAndHeaders>(const uint8_t*, size_t, uint64_t*,
                                                                  START_CODE_HIT*, size_t, size_t*);
