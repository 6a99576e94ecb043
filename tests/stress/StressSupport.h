// Shared pieces of the stress runs: the sizes each target runs at, and the check that the blocks a
// sink received are the file's blocks in order, each at most once, missing only where the sink
// says it dropped one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "OpenResources.h"
#include "TestSink.h"

// Sizes of the runs on this target (posix/ or windows/StressPlatform.cpp).
struct StressSizes {
  int nStateCycles;      // Run/Stop and Pause/Stop cycles
  int nFilters;          // filters playing at once (half video, half audio)
  int nCreateCycles;     // create/Load/Release cycles
  DWORD dwSeekMs;        // how long the seeking threads hammer the pin
  int nSeekStateCycles;  // Run/Stop cycles while seeking threads run
};
extern const StressSizes kStressSizes;

// What the delivered samples say about the blocks of a file of NumberedBytes content.
struct DeliveryAccount {
  std::string error;      // empty when every sample is a block of the file, in order, once
  size_t nBlocks = 0;     // samples received
  size_t nSkipped = 0;    // blocks between the first and the last received that never came
  size_t nNextBlock = 0;  // the block after the last one received
  size_t cbTail = 0;      // length of a last, shorter sample (0: none)
};

// Checks the sink's records against `content` read in blocks of cbBlock bytes from block 0: each
// sample holds the block at its place, later than the one before; only the very last may be
// shorter (the tail of a finished file), and it holds exactly the rest of the content.
DeliveryAccount AccountDeliveries(CTestSink* pSink, const std::vector<BYTE>& content,
                                  size_t cbBlock);
