// Kernel choice on processors other than x86-64: the portable kernel is the only one.
#include "core/StartCodeScan.h"

PFN_SCAN_START_CODES StartCodeScanner(EScanKernel eKernel, EScanHits eHits) {
  if (eKernel != EScanKernel::Best && eKernel != EScanKernel::Portable) return nullptr;
  return eHits == EScanHits::Headers ? &ScanStartCodesPortable : &ScanPictureCodesPortable;
}
