// The start-code kernels: every kernel this build and processor run, for both kinds of hits
// (headers; pictures and headers), against a byte-by-byte reference, on a table of edge cases
// (every short buffer over the bytes that matter, each code at every offset across the vector
// steps, floods of codes, random 00/01 bytes, the fixture), with few and many hit slots. The
// kernels that ran are listed in the test's output.
#include "core/StartCodeScan.h"

#include "ScanHits.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct KERNEL {
  const char* name;
  EScanKernel eKernel;
};

// The kernels this build and processor run; Portable and Best always.
std::vector<KERNEL> Kernels() {
  const KERNEL all[] = {{"portable", EScanKernel::Portable},
                        {"sse2", EScanKernel::Sse2},
                        {"avx2", EScanKernel::Avx2},
                        {"best", EScanKernel::Best}};
  std::vector<KERNEL> kernels;
  for (const KERNEL& k : all) {
    if (StartCodeScanner(k.eKernel)) kernels.push_back(k);
  }
  return kernels;
}

// Every kernel, for both kinds of hits, with the fewest hit slots allowed and with many, gives
// the reference result.
void ExpectAllKernelsAgree(const Bytes& bytes, const std::string& what) {
  for (EScanHits eHits : {EScanHits::Headers, EScanHits::PicturesAndHeaders}) {
    const SCAN_RESULT want = ReferenceScan(bytes, eHits);
    const char* hits = eHits == EScanHits::Headers ? "headers" : "pictures and headers";
    for (const KERNEL& k : Kernels()) {
      for (size_t cHitsMax : {HitsMin(eHits), size_t(100)}) {
        const SCAN_RESULT got = KernelScan(StartCodeScanner(k.eKernel, eHits), bytes, cHitsMax);
        ASSERT_FALSE(got.bStalled) << what << ", kernel " << k.name << ": no progress";
        ASSERT_EQ(got.llPictures, want.llPictures) << what << ", kernel " << k.name << ", " << hits;
        ASSERT_TRUE(SameHits(got.hits, want.hits))
            << what << ", kernel " << k.name << ", " << hits << ": " << got.hits.size()
            << " hits, want " << want.hits.size();
      }
    }
  }
}

TEST(StartCodeScan, KernelsThisProcessorRuns) {
  std::string names;
  for (const KERNEL& k : Kernels()) names += std::string(names.empty() ? "" : ", ") + k.name;
  std::printf("kernels: %s\n", names.c_str());
  for (EScanHits eHits : {EScanHits::Headers, EScanHits::PicturesAndHeaders}) {
    EXPECT_NE(StartCodeScanner(EScanKernel::Portable, eHits), nullptr);
    EXPECT_NE(StartCodeScanner(EScanKernel::Best, eHits), nullptr);
  }
}

// Up to 6 scanned positions (9 bytes with the three before): every buffer over 00, 01 and a
// header code; 7 to 11 positions: random ones over the bytes that matter.
TEST(StartCodeScan, EveryShortBufferMatchesTheReference) {
  const Bytes alphabet = {0x00, 0x01, 0xB8};
  for (size_t cb = 3; cb <= 3 + 6; ++cb) {
    size_t cCombinations = 1;
    for (size_t i = 0; i < cb; ++i) cCombinations *= alphabet.size();
    for (size_t n = 0; n < cCombinations; ++n) {
      Bytes bytes(cb);
      for (size_t i = 0, v = n; i < cb; ++i, v /= alphabet.size()) bytes[i] = alphabet[v % 3];
      ExpectAllKernelsAgree(
          bytes, "short buffer " + std::to_string(n) + " of " + std::to_string(cb) + " bytes");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  for (size_t cb = 3 + 7; cb <= 3 + 11; ++cb) {
    for (unsigned seed = 0; seed < 500; ++seed) {
      ExpectAllKernelsAgree(DrawnBytes(cb, {0x00, 0x01, 0xB3, 0xB8, 0xFF}, seed),
                            std::to_string(cb) + " bytes, seed " + std::to_string(seed));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Each code at every offset of three 64-byte steps (every offset mod 16, 32 and 64), its prefix
// also beginning in the bytes before the buffer; in a quiet buffer and among 01 bytes.
TEST(StartCodeScan, EachCodeAtEveryOffset) {
  for (BYTE code : {0x00, 0xB3, 0xB8, 0x01, 0xB2}) {
    for (BYTE fill : {0xFF, 0x01}) {
      for (size_t offset = 0; offset < 192; ++offset) {
        Bytes bytes(3 + 200, fill);
        const Bytes startCode = {0x00, 0x00, 0x01, code};
        std::copy(startCode.begin(), startCode.end(), bytes.begin() + offset);
        ExpectAllKernelsAgree(bytes, "code " + std::to_string(code) + " at " +
                                         std::to_string(offset) + " in " + std::to_string(fill));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(StartCodeScan, FloodsRandomBytesAndRealVideo) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"all zeros", Bytes(3 + 1000, 0x00)},
      {"all 01", Bytes(3 + 1000, 0x01)},
      {"repeated 00 00 01 00", RepeatedBytes({0x00, 0x00, 0x01, 0x00}, 1024)},
      {"repeated 00 00 01: a picture code every 3 bytes, 22 in a step",
       RepeatedBytes({0x00, 0x00, 0x01}, 1365)},
      {"repeated 00 00 01 B8", RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 1024)},
      {"repeated 00 00 01 B3 with zero stuffing",
       RepeatedBytes({0x00, 0x00, 0x00, 0x01, 0xB3}, 999)},
      {"random 00/01 bytes", DrawnBytes(100003, {0x00, 0x01}, 7)},
      {"random 00/01/B3/B8 bytes", DrawnBytes(100003, {0x00, 0x01, 0xB3, 0xB8}, 8)},
      {"clip25.ves", TestDataBytes(L"clip25.ves")},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.bytes.size(), 3u) << c.name;
    ExpectAllKernelsAgree(c.bytes, c.name);
  }
}

}  // namespace
