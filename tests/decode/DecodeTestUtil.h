// What the decoder tests share: the paths of the committed and the generated fixtures, the
// record of one decoded frame, and decoding a byte buffer fed in chunks of given sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DecodeFixtures.h"
#include "StreamDecoder.h"

// A fixture of tests/data, or one made in the build tree.
std::string CommittedPath(const std::string& name);
std::string GeneratedPath(const std::string& name);
std::vector<uint8_t> FileBytes(
    const std::string& path);  // empty, with a test failure, if unreadable

struct CFrameRecord {
  uint64_t ullChecksum;
  int64_t llPacketIndex;
  int64_t llOffset;
  int64_t llEnd;
  bool operator==(const CFrameRecord& o) const {
    return ullChecksum == o.ullChecksum && llPacketIndex == o.llPacketIndex &&
           llOffset == o.llOffset && llEnd == o.llEnd;
  }
};

struct CDecodeRun {
  std::string error;  // Feed's or Flush's first message
  CDecodeStats stats;
  std::vector<CFrameRecord> frames;  // in output order
};

// Feeds bytes to a new decoder of the kind, each chunk as long as the next value of chunkSize
// (at least 1), then flushes.
CDecodeRun DecodeBytes(EStreamKind kind, const std::vector<uint8_t>& bytes,
                       const std::function<size_t()>& chunkSize);
// The whole buffer in one Feed.
CDecodeRun DecodeWhole(EStreamKind kind, const std::vector<uint8_t>& bytes);
