// The start-code kernels' hits for the tests: a byte-by-byte reference, a kernel run over a whole
// buffer (its hits drained whenever it stops), and their comparison.
#pragma once

#include "core/StartCodeScan.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

struct SCAN_RESULT {
  uint64_t llPictures = 0;
  std::vector<START_CODE_HIT> hits;
  bool bStalled = false;  // the kernel examined nothing with every hit slot free
};

inline bool SameHits(const std::vector<START_CODE_HIT>& a, const std::vector<START_CODE_HIT>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](const START_CODE_HIT& x, const START_CODE_HIT& y) {
                                              return x.llPicturesBefore == y.llPicturesBefore &&
                                                     x.dwPosition == y.dwPosition &&
                                                     x.dwCode == y.dwCode;
                                            });
}

// bytes: three bytes before the scanned positions, then the positions' bytes.
inline SCAN_RESULT ReferenceScan(const std::vector<uint8_t>& bytes, EScanHits eHits) {
  SCAN_RESULT r;
  for (size_t i = 3; i < bytes.size(); ++i) {
    if (bytes[i - 3] != 0 || bytes[i - 2] != 0 || bytes[i - 1] != 1) continue;
    const bool bPicture = bytes[i] == 0x00;
    if (bytes[i] == 0xB3 || bytes[i] == 0xB8 || (bPicture && eHits != EScanHits::Headers)) {
      r.hits.push_back({r.llPictures, static_cast<uint32_t>(i - 3), bytes[i]});
    }
    if (bPicture) ++r.llPictures;
  }
  return r;
}

// The kernel over all positions, draining its hits whenever it stops; the buffer is exactly as
// long as the bytes, so a sanitizer build sees any read beyond them.
inline SCAN_RESULT KernelScan(PFN_SCAN_START_CODES pfn, const std::vector<uint8_t>& bytes,
                              size_t cHitsMax) {
  SCAN_RESULT r;
  if (bytes.size() < 3) return r;
  std::vector<START_CODE_HIT> slots(cHitsMax);
  const std::unique_ptr<uint8_t[]> pCopy(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), pCopy.get());
  const size_t cb = bytes.size() - 3;
  size_t done = 0;
  while (done < cb) {
    size_t cHits = 0;
    const size_t n =
        pfn(pCopy.get() + 3 + done, cb - done, &r.llPictures, slots.data(), cHitsMax, &cHits);
    if (n == 0) {
      r.bStalled = true;
      break;
    }
    for (size_t i = 0; i < cHits; ++i) {
      START_CODE_HIT hit = slots[i];
      hit.dwPosition += static_cast<uint32_t>(done);
      r.hits.push_back(hit);
    }
    done += n;
  }
  return r;
}
