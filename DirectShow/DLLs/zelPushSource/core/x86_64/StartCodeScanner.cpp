// Kernel choice on x86-64: AVX2 when the processor has AVX2 and POPCNT and the system saves the
// 256-bit registers (the compiler's processor check tests all of that), else SSE2.
#include "VectorStartCodeScan.h"

namespace {

bool HasAvx2() {
  static const bool s_bAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return s_bAvx2;
}

template <EScanHits eHits>
PFN_SCAN_START_CODES Scanner(EScanKernel eKernel) {
  switch (eKernel) {
    case EScanKernel::Best:
      return HasAvx2() ? &ScanStartCodesAvx2<eHits> : &ScanStartCodesSse2<eHits>;
    case EScanKernel::Portable:
      return eHits == EScanHits::Headers ? &ScanStartCodesPortable : &ScanPictureCodesPortable;
    case EScanKernel::Sse2:
      return &ScanStartCodesSse2<eHits>;
    case EScanKernel::Avx2:
      return HasAvx2() ? &ScanStartCodesAvx2<eHits> : nullptr;
  }
  return nullptr;
}

}  // namespace

PFN_SCAN_START_CODES StartCodeScanner(EScanKernel eKernel, EScanHits eHits) {
  return eHits == EScanHits::Headers ? Scanner<EScanHits::Headers>(eKernel)
                                     : Scanner<EScanHits::PicturesAndHeaders>(eKernel);
}
