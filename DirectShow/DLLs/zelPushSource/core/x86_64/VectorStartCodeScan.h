// The x86-64 vector start-code kernels (see StartCodeScan.h for the contract). Each is compiled in
// a file of its own with the instruction set it needs; StartCodeScanner calls one only when the
// processor and the system support that set.
#pragma once

#include "core/StartCodeScan.h"

// SSE2 (every x86-64 processor), and AVX2 with POPCNT; each reporting eHits.
template <EScanHits eHits>
size_t ScanStartCodesSse2(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                          START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits);
template <EScanHits eHits>
size_t ScanStartCodesAvx2(const uint8_t* pCode, size_t cb, uint64_t* pllPictures,
                          START_CODE_HIT* pHits, size_t cHitsMax, size_t* pcHits);
