// The portable start-code kernel: eight positions at a time in 64-bit words, with the exact
// zero-byte test, and a byte-by-byte pass over the rare words that hold a sequence or GOP header
// code and over the last few positions. It is what a build without vector kernels runs, and the
// vector kernels hand it their rare blocks with header codes.
#include "StartCodeScan.h"

#include <cstring>

namespace {

constexpr uint64_t BYTES_ONE = 0x0101010101010101ull;
constexpr uint64_t BYTES_LOW7 = 0x7F7F7F7F7F7F7F7Full;
// A byte b is B3 or B8 only if (b | 0x0B) == 0xBB; the few other bytes that pass (B0 to B2, B9
// to BB) are told apart byte by byte.
constexpr uint64_t HEADER_OR = 0x0B0B0B0B0B0B0B0Bull;
constexpr uint64_t HEADER_IS = 0xBBBBBBBBBBBBBBBBull;

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// 0x80 in every byte of x that is zero, 0 in every other byte (no false marks).
uint64_t ZeroBytes(uint64_t x) { return ~(((x & BYTES_LOW7) + BYTES_LOW7) | x | BYTES_LOW7); }

// The number of bytes marked 0x80 by ZeroBytes.
uint64_t CountMarks(uint64_t marks) { return ((marks >> 7) * BYTES_ONE) >> 56; }

// Positions [i, iEnd) one by one. Returns where it stopped: iEnd, or the position of a header
// code for which no hit slot was left.
size_t ScanBytes(const uint8_t* pCode, size_t i, size_t iEnd, uint64_t* pllPictures,
                 START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  for (; i < iEnd; ++i) {
    const uint8_t* p = pCode + i;
    if (p[-1] != 0x01 || p[-2] != 0x00 || p[-3] != 0x00) continue;
    if (p[0] == 0x00) {
      ++*pllPictures;
    } else if (p[0] == 0xB3 || p[0] == 0xB8) {
      if (*pcHits >= cHitsMax) return i;
      START_CODE_HIT& hit = pHits[(*pcHits)++];
      hit.llPicturesBefore = *pllPictures;
      hit.dwPosition = static_cast<uint32_t>(i);
      hit.dwCode = p[0];
    }
  }
  return iEnd;
}

}  // namespace

size_t ScanStartCodesPortable(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                              START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  return ScanStartCodesPortableFrom(pCode, 0, cb, pllPictures, pHits, cHitsMax, pcHits);
}

size_t ScanStartCodesPortableFrom(const uint8_t* pCode, size_t iFirst, size_t cb,
                                  uint64_t* pllPictures, START_CODE_HIT* pHits, size_t cHitsMax,
                                  size_t* pcHits) {
  size_t i = iFirst;
  for (; i + 8 <= cb; i += 8) {
    const uint8_t* p = pCode + i;
    const uint64_t prefix =
        ZeroBytes(Load8(p - 3)) & ZeroBytes(Load8(p - 2)) & ZeroBytes(Load8(p - 1) ^ BYTES_ONE);
    if (!prefix) continue;
    const uint64_t code = Load8(p);
    if (!(prefix & ZeroBytes((code | HEADER_OR) ^ HEADER_IS))) {
      *pllPictures += CountMarks(prefix & ZeroBytes(code));
      continue;
    }
    // A header code among these eight positions, which hold at most two.
    if (cHitsMax - *pcHits < 2) return i;
    ScanBytes(pCode, i, i + 8, pllPictures, pHits, cHitsMax, pcHits);
  }
  return ScanBytes(pCode, i, cb, pllPictures, pHits, cHitsMax, pcHits);
}
