// The decoder tests' shared helpers.
#include "DecodeTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "StreamEntry.h"

std::string CommittedPath(const std::string& name) {
  return std::string(ZEL_TEST_DATA_DIR) + "/" + name;
}

std::string GeneratedPath(const std::string& name) {
  return std::string(ZEL_FIXTURE_DIR) + "/" + name;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  // A non-fatal check, as ASSERT_TRUE cannot be used in a function that returns a value; the
  // caller carries on with the bytes it gets.
  EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
  return bytes;
}

CDecodeRun DecodeBytes(EStreamKind kind, const std::vector<uint8_t>& bytes,
                       const std::function<size_t()>& chunkSize) {
  CDecodeRun run;
  CStreamDecoder decoder(kind);
  decoder.SetFrameCallback([&](const CDecodedFrame& frame) {
    // The checksum is taken during the callback, so the record does not refer to the frame
    // afterwards.
    run.frames.push_back({frame.Checksum(), frame.llPacketIndex, frame.llOffset, frame.llEnd});
  });
  for (size_t i = 0; i < bytes.size() && run.error.empty();) {
    // A size of 0 becomes 1 so the loop always advances, and the last chunk is cut to what
    // remains: 10 bytes in chunks of 4 go in as 4, 4, 2.
    const size_t cb = std::min(std::max<size_t>(1, chunkSize()), bytes.size() - i);
    run.error = decoder.Feed(bytes.data() + i, cb);
    i += cb;
  }
  // Skipped after a failed Feed, which keeps the first message.
  if (run.error.empty()) run.error = decoder.Flush();
  run.stats = decoder.Stats();
  return run;
}

CDecodeRun DecodeWhole(EStreamKind kind, const std::vector<uint8_t>& bytes) {
  return DecodeBytes(kind, bytes, [&] { return bytes.size(); });
}
