// The portable start-code kernel: eight positions at a time in 64-bit words, with the exact
// zero-byte test, and a byte-by-byte pass over the rare words that hold a code to report (a
// sequence or GOP header, and a picture when pictures are hits) and over the last few positions.
// It is what a build without vector kernels runs, and the vector kernels hand it their rare
// blocks with codes to report.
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

// Positions [i, iEnd) one by one. Returns where it stopped: iEnd, or the position of a code for
// which no hit slot was left.
template <EScanHits eHits>
size_t ScanBytes(const uint8_t* pCode, size_t i, size_t iEnd, uint64_t* pllPictures,
                 START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  for (; i < iEnd; ++i) {
    const uint8_t* p = pCode + i;
    if (p[-1] != 0x01 || p[-2] != 0x00 || p[-3] != 0x00) continue;
    const bool bPicture = p[0] == 0x00;
    if (bPicture && eHits == EScanHits::Headers) {
      ++*pllPictures;
    } else if (bPicture || p[0] == 0xB3 || p[0] == 0xB8) {
      if (*pcHits >= cHitsMax) return i;
      START_CODE_HIT& hit = pHits[(*pcHits)++];
      hit.llPicturesBefore = *pllPictures;
      hit.dwPosition = static_cast<uint32_t>(i);
      hit.dwCode = p[0];
      if (bPicture) ++*pllPictures;
    }
  }
  return iEnd;
}

template <EScanHits eHits>
size_t ScanFrom(const uint8_t* pCode, size_t iFirst, size_t cb, uint64_t* pllPictures,
                START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  // Eight positions hold at most two header codes, or three codes with pictures.
  constexpr size_t cWordHitsMax = eHits == EScanHits::Headers ? 2 : 3;
  size_t i = iFirst;
  for (; i + 8 <= cb; i += 8) {
    const uint8_t* p = pCode + i;
    const uint64_t prefix =
        ZeroBytes(Load8(p - 3)) & ZeroBytes(Load8(p - 2)) & ZeroBytes(Load8(p - 1) ^ BYTES_ONE);
    if (!prefix) continue;
    const uint64_t code = Load8(p);
    uint64_t hits = ZeroBytes((code | HEADER_OR) ^ HEADER_IS);
    if (eHits == EScanHits::PicturesAndHeaders) hits |= ZeroBytes(code);
    if (!(prefix & hits)) {
      *pllPictures += CountMarks(prefix & ZeroBytes(code));
      continue;
    }
    if (cHitsMax - *pcHits < cWordHitsMax) return i;
    ScanBytes<eHits>(pCode, i, i + 8, pllPictures, pHits, cHitsMax, pcHits);
  }
  return ScanBytes<eHits>(pCode, i, cb, pllPictures, pHits, cHitsMax, pcHits);
}

}  // namespace

size_t ScanStartCodesPortable(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                              START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  return ScanFrom<EScanHits::Headers>(pCode, 0, cb, pllPictures, pHits, cHitsMax, pcHits);
}

size_t ScanStartCodesPortableFrom(const uint8_t* pCode, size_t iFirst, size_t cb,
                                  uint64_t* pllPictures, START_CODE_HIT* pHits, size_t cHitsMax,
                                  size_t* pcHits) {
  return ScanFrom<EScanHits::Headers>(pCode, iFirst, cb, pllPictures, pHits, cHitsMax, pcHits);
}

size_t ScanPictureCodesPortable(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                                START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits) {
  return ScanFrom<EScanHits::PicturesAndHeaders>(pCode, 0, cb, pllPictures, pHits, cHitsMax,
                                                 pcHits);
}

size_t ScanPictureCodesPortableFrom(const uint8_t* pCode, size_t iFirst, size_t cb,
                                    uint64_t* pllPictures, START_CODE_HIT* pHits, size_t cHitsMax,
                                    size_t* pcHits) {
  return ScanFrom<EScanHits::PicturesAndHeaders>(pCode, iFirst, cb, pllPictures, pHits, cHitsMax,
                                                 pcHits);
}
