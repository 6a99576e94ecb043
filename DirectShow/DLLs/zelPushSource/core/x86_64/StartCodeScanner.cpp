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

}  // namespace

PFN_SCAN_START_CODES StartCodeScanner(EScanKernel eKernel) {
  switch (eKernel) {
    case EScanKernel::Best:
      return HasAvx2() ? &ScanStartCodesAvx2 : &ScanStartCodesSse2;
    case EScanKernel::Portable:
      return &ScanStartCodesPortable;
    case EScanKernel::Sse2:
      return &ScanStartCodesSse2;
    case EScanKernel::Avx2:
      return HasAvx2() ? &ScanStartCodesAvx2 : nullptr;
  }
  return nullptr;
}
