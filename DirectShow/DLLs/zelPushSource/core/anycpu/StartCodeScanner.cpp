// Kernel choice on processors other than x86-64: the portable kernel is the only one.
#include "core/StartCodeScan.h"

PFN_SCAN_START_CODES StartCodeScanner(EScanKernel eKernel) {
  return eKernel == EScanKernel::Best || eKernel == EScanKernel::Portable ? &ScanStartCodesPortable
                                                                          : nullptr;
}
