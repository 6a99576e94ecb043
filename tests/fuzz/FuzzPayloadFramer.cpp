// Fuzz target: the payload framer over arbitrary bytes of a video or audio stream. The input gives
// the kind, the stream's bytes, how many times over they come (so that more than the framer's
// first buffer goes through it and its held bytes move) and the sizes of the reads. Checked: the
// units of the reads (through Reserve and Commit, one unit taken a read and the next left peeked
// while the following Reserve moves the buffer) equal the units of the whole stream given at once,
// bytes, sync points and times; a video stream's units together are its first bytes, an audio
// stream's are whole frames of it in order, and its units of several frames (a batch size the
// input gives) are runs of those frames, within the batch's bytes and time; and every start-code
// kernel with picture hits, given the fewest hit slots, finds the codes the portable one finds.
// With ASan, that no unit or scan reads outside the bytes held.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ScanHits.h"
#include "core/PayloadFramer.h"
#include "core/StartCodeScan.h"
#include "core/StreamIndex.h"

namespace {

struct UNIT {
  std::vector<BYTE> bytes;
  bool bSync;
  LONGLONG llStart;
  LONGLONG llStop;
  bool operator==(const UNIT& o) const {
    return bytes == o.bytes && bSync == o.bSync && llStart == o.llStart && llStop == o.llStop;
  }
};

bool Take(CPayloadFramer& framer, std::vector<UNIT>* pUnits) {
  PAYLOAD_UNIT u;
  if (!framer.Peek(&u)) return false;
  pUnits->push_back(
      {std::vector<BYTE>(u.pData, u.pData + u.cbData), u.bSyncPoint, u.llStart, u.llStop});
  framer.Pop();
  return true;
}

std::vector<UNIT> WholeAtOnce(ESourceKind kind, const std::vector<BYTE>& bytes, DWORD cbBatch = 0) {
  CPayloadFramer framer;
  framer.Start(kind, 0, 0, 0);
  framer.SetAudioBatch(cbBatch);
  FUZZ_CHECK(framer.Append(bytes.data(), static_cast<DWORD>(bytes.size())) == S_OK);
  std::vector<UNIT> units;
  while (Take(framer, &units)) {
  }
  framer.SetEnd();
  while (Take(framer, &units)) {
  }
  return units;
}

std::vector<UNIT> InReads(ESourceKind kind, const std::vector<BYTE>& bytes,
                          FuzzedDataProvider& fdp) {
  CPayloadFramer framer;
  framer.Start(kind, 0, 0, 0);
  std::vector<UNIT> units;
  for (size_t i = 0; i < bytes.size();) {
    const size_t cb =
        fdp.remaining_bytes() ? fdp.ConsumeIntegralInRange<size_t>(1, 4096) : bytes.size() - i;
    const DWORD cbRead = static_cast<DWORD>(std::min(cb, bytes.size() - i));
    PAYLOAD_UNIT u;
    std::vector<BYTE> peeked;
    if (framer.Peek(&u)) peeked.assign(u.pData, u.pData + u.cbData);
    BYTE* pRoom = framer.Reserve(cbRead);
    FUZZ_CHECK(pRoom != nullptr);
    if (!peeked.empty()) {
      FUZZ_CHECK(framer.Peek(&u));
      FUZZ_CHECK(std::vector<BYTE>(u.pData, u.pData + u.cbData) == peeked);
    }
    std::memcpy(pRoom, bytes.data() + i, cbRead);
    framer.Commit(cbRead);
    i += cbRead;
    Take(framer, &units);
  }
  framer.SetEnd();
  while (Take(framer, &units)) {
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const ESourceKind kind = fdp.ConsumeBool() ? ESourceKind::Video : ESourceKind::Audio;
  const size_t cCopies = fdp.ConsumeIntegralInRange<size_t>(1, 8);
  const DWORD cbBatch = fdp.ConsumeIntegralInRange<DWORD>(0, 1 << 14);
  const std::vector<BYTE> once =
      fdp.ConsumeBytes<BYTE>(fdp.ConsumeIntegralInRange<size_t>(0, 1 << 16));
  std::vector<BYTE> bytes;
  for (size_t i = 0; i < cCopies; ++i) bytes.insert(bytes.end(), once.begin(), once.end());

  const std::vector<UNIT> whole = WholeAtOnce(kind, bytes);
  FUZZ_CHECK(InReads(kind, bytes, fdp) == whole);
  size_t iByte = 0;
  for (const UNIT& unit : whole) {
    FUZZ_CHECK(!unit.bytes.empty());
    if (kind == ESourceKind::Video) {
      FUZZ_CHECK(std::equal(unit.bytes.begin(), unit.bytes.end(), bytes.begin() + iByte));
      iByte += unit.bytes.size();
      continue;
    }
    DWORD dwHz = 0, dwSamples = 0;
    FUZZ_CHECK(unit.bytes.size() >= 4 &&
               AudioFrameLength(unit.bytes.data(), &dwHz, &dwSamples) == unit.bytes.size());
    FUZZ_CHECK(unit.bSync && unit.llStop > unit.llStart);
    const auto it =
        std::search(bytes.begin() + iByte, bytes.end(), unit.bytes.begin(), unit.bytes.end());
    FUZZ_CHECK(it != bytes.end());
    iByte = static_cast<size_t>(it - bytes.begin()) + unit.bytes.size();
  }

  if (kind == ESourceKind::Audio) {
    // Each unit of several frames is the next frames' units joined, within its limits.
    size_t iFrame = 0;
    for (const UNIT& batch : WholeAtOnce(kind, bytes, cbBatch)) {
      FUZZ_CHECK(iFrame < whole.size() && batch.llStart == whole[iFrame].llStart);
      std::vector<BYTE> joined;
      const size_t iFirst = iFrame;
      while (joined.size() < batch.bytes.size() && iFrame < whole.size()) {
        joined.insert(joined.end(), whole[iFrame].bytes.begin(), whole[iFrame].bytes.end());
        ++iFrame;
      }
      FUZZ_CHECK(joined == batch.bytes && batch.bSync && batch.llStop == whole[iFrame - 1].llStop);
      FUZZ_CHECK(iFrame == iFirst + 1 || (batch.bytes.size() <= cbBatch &&
                                          batch.llStop - batch.llStart <= AUDIO_BATCH_MAX_TIME));
    }
    FUZZ_CHECK(iFrame == whole.size());
  }

  const SCAN_RESULT want = ReferenceScan(once, EScanHits::PicturesAndHeaders);
  for (EScanKernel eKernel : {EScanKernel::Portable, EScanKernel::Sse2, EScanKernel::Avx2}) {
    const PFN_SCAN_START_CODES pfn = StartCodeScanner(eKernel, EScanHits::PicturesAndHeaders);
    if (!pfn) continue;
    const SCAN_RESULT got = KernelScan(pfn, once, PICTURE_CODE_HITS_MIN);
    FUZZ_CHECK(!got.bStalled && got.llPictures == want.llPictures && SameHits(got.hits, want.hits));
  }
  return 0;
}
