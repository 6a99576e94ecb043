// The delivery check of the stress runs.
#include "StressSupport.h"

#include <cstdint>
#include <cstring>

// Walks the sink's samples in order, reads from each one's first bytes which block it claims to
// be, then checks its length and bytes against that block. `next` is the lowest block still
// acceptable, so a repeat or step back fails, while a jump forward is only counted. The first
// failure returns at once with nNextBlock still 0.
DeliveryAccount AccountDeliveries(CTestSink* pSink, const std::vector<BYTE>& content,
                                  size_t cbBlock) {
  DeliveryAccount account;
  const std::vector<CTestSink::Sample> samples = pSink->Samples();
  const std::vector<BYTE> bytes = pSink->Bytes();
  account.nBlocks = samples.size();
  const size_t nContentBlocks = (content.size() + cbBlock - 1) / cbBlock;
  size_t next = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const CTestSink::Sample& s = samples[i];
    const std::string where = "sample " + std::to_string(i) + ": ";
    if (s.lActual <= 0 || s.offset + static_cast<size_t>(s.lActual) > bytes.size()) {
      account.error = where + "no bytes recorded";
      return account;
    }
    // Every 4-byte group of the content holds its own index, so the first one names the block.
    uint32_t group = 0;
    for (int b = 0; b < 4 && b < s.lActual; ++b) {
      group |= static_cast<uint32_t>(bytes[s.offset + static_cast<size_t>(b)]) << (8 * b);
    }
    // Bytes 00 40 00 00 give group 16384, so offset 65536: block 1 when cbBlock is 64 KiB.
    const size_t offset = static_cast<size_t>(group) * 4;
    if (offset % cbBlock != 0 || offset / cbBlock >= nContentBlocks) {
      account.error = where + "starts at byte " + std::to_string(offset) + ", not at a block";
      return account;
    }
    const size_t block = offset / cbBlock;
    if (block < next) {
      account.error = where + "block " + std::to_string(block) + " again or out of order (next " +
                      std::to_string(next) + ")";
      return account;
    }
    // The range check above keeps offset below content.size(), so the subtraction cannot wrap.
    const size_t cbExpected = content.size() - offset < cbBlock ? content.size() - offset : cbBlock;
    const size_t cb = static_cast<size_t>(s.lActual);
    if (cb != cbExpected) {
      account.error = where + "block " + std::to_string(block) + " holds " + std::to_string(cb) +
                      " bytes, not " + std::to_string(cbExpected);
      return account;
    }
    // Only the content's last block can be short, and any sample after it fails the order check.
    if (cb < cbBlock) account.cbTail = cb;
    if (std::memcmp(bytes.data() + s.offset, content.data() + offset, cb) != 0) {
      account.error = where + "the bytes of block " + std::to_string(block) + " differ";
      return account;
    }
    // Receiving block 3 when next is 1 adds 2; blocks missing after the last sample show only in
    // nNextBlock.
    account.nSkipped += block - next;
    next = block + 1;
  }
  account.nNextBlock = next;
  return account;
}
