// The inner loop of the video probe and the payload framer: finding MPEG-1 video start codes
// (00 00 01 xx) in a buffer, counting the picture start codes (xx = 00) and reporting the sequence
// and GOP header codes (B3, B8) with their positions; for the framer, which cuts the stream at
// pictures, the picture start codes' positions as well. Several kernels compute exactly the same
// result at different speeds: a portable word-at-a-time one that every build has, and on x86-64 an
// SSE2 and an AVX2 one, compiled in files of their own with their own instruction-set flags and
// chosen at run time by what the processor offers, so no other file depends on an instruction-set
// extension.
#pragma once

#include <cstddef>
#include <cstdint>

enum class EScanKernel {
  Best,      // the fastest kernel this processor runs
  Portable,  // 8 bytes at a time in plain C++
  Sse2,      // 16-byte vectors (x86-64)
  Avx2,      // 32-byte vectors (x86-64 with AVX2 and POPCNT, and a system that saves them)
};

// Which start codes a kernel reports as hits.
enum class EScanHits {
  Headers,             // sequence and GOP headers; pictures only counted
  PicturesAndHeaders,  // picture start codes as well (and still counted)
};

// One start code found by a kernel.
struct START_CODE_HIT {
  uint64_t llPicturesBefore;  // picture start codes counted before it, *pllPictures included
  uint32_t dwPosition;        // index of its code byte in the buffer the kernel was given
  uint32_t dwCode;            // 0xB3 (sequence header), 0xB8 (group of pictures), 0x00 (picture)
};

// A kernel given at least this many free hit slots examines at least one position: a step of 64
// positions holds at most 16 header codes, or 22 codes when pictures are hits too (a picture's
// code byte 00 may begin the next prefix).
constexpr size_t START_CODE_HITS_MIN = 16;
constexpr size_t PICTURE_CODE_HITS_MIN = 22;
constexpr size_t HitsMin(EScanHits eHits) {
  return eHits == EScanHits::Headers ? START_CODE_HITS_MIN : PICTURE_CODE_HITS_MIN;
}

// Examines the code-byte positions pCode[0 .. cb): a start code ends at pCode[i] when
// pCode[i - 3], pCode[i - 2], pCode[i - 1] are 00 00 01; the three bytes before pCode must be
// readable, no byte at or after pCode + cb is read. Adds the picture start codes to *pllPictures
// and appends each sequence or GOP header code to pHits[*pcHits ...], in order, up to cHitsMax.
// Returns the number of positions examined: cb, or fewer when fewer than HitsMin hit slots are
// left (the caller drains the hits and goes on from there). cb must be below 2^32. The kernels
// for EScanHits::PicturesAndHeaders append each picture start code too, in order with the others.
typedef size_t (*PFN_SCAN_START_CODES)(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                                       START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits);

// The kernel for eKernel reporting eHits; NULL when this build or processor cannot run it. Best is
// never NULL.
PFN_SCAN_START_CODES StartCodeScanner(EScanKernel eKernel, EScanHits eHits = EScanHits::Headers);

// The portable kernel, also the reference the vector kernels are tested against.
size_t ScanStartCodesPortable(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                              START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits);
// The portable kernel from position iFirst on (hit positions still count from pCode): the vector
// kernels hand it their steps with header codes and their last positions. Returns the position
// it stopped at.
size_t ScanStartCodesPortableFrom(const uint8_t* pCode, size_t iFirst, size_t cb,
                                  uint64_t* pllPictures, START_CODE_HIT* pHits, size_t cHitsMax,
                                  size_t* pcHits);
// The same two with the picture start codes as hits.
size_t ScanPictureCodesPortable(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                                START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits);
size_t ScanPictureCodesPortableFrom(const uint8_t* pCode, size_t iFirst, size_t cb,
                                    uint64_t* pllPictures, START_CODE_HIT* pHits, size_t cHitsMax,
                                    size_t* pcHits);
