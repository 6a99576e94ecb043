// Fuzz target: the stream-description sources and the probe's index on arbitrary bytes. The
// input is a media file (video, audio or other extension), an optional sidecar record file of any
// length, a probe block size and a probe plan (threads, range size, kernel, index cap, each
// range's cap). Checked
// against the byte-by-byte reference of tests/support/ReferenceProbe, written from the stream
// formats: LoadStreamInfo uses a sidecar of exactly one record verbatim and otherwise reports what
// the probe finds, in an otherwise zero record; ProbeStreamInfo finds the same at the input's
// block size, at 1 byte and at the module's own block size (start codes and frame headers
// straddle block boundaries), and leaves every other byte of the record alone; LoadStreamInfo
// under the plan (ranges of a few bytes on several threads) and under each kernel gives the same
// record and the reference's index; and each kernel gives that index from memory in one piece
// and in pieces of the input's sizes.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ReferenceProbe.h"
#include "core/GrowingFile.h"
#include "core/StreamIndex.h"
#include "core/StreamInfoProbe.h"

namespace {

struct Probed {
  int32_t nFrameRateCode = 0;
  int64_t llFrameCount = 0;
};

void CheckProbe(HANDLE hFile, ESourceKind kind, DWORD cbBlock, const Probed& expected) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  FUZZ_CHECK(SetFilePointerEx(hFile, zero, nullptr, FILE_BEGIN));
  SOURCE_STREAM_INFO info;
  std::memset(&info, 0xC3, sizeof(info));
  SOURCE_STREAM_INFO before = info;
  FUZZ_CHECK(ProbeStreamInfo(hFile, kind, cbBlock, &info) == S_OK);
  if (kind == ESourceKind::Video) {
    FUZZ_CHECK(info.nFrameRateCode == expected.nFrameRateCode);
    before.nFrameRateCode = info.nFrameRateCode;
  }
  if (kind != ESourceKind::Other) {
    FUZZ_CHECK(info.llFrameCount == expected.llFrameCount);
    before.llFrameCount = info.llFrameCount;
  }
  FUZZ_CHECK(std::memcmp(&info, &before, sizeof(info)) == 0);
}

const EScanKernel kKernels[] = {EScanKernel::Best, EScanKernel::Portable, EScanKernel::Sse2,
                                EScanKernel::Avx2};

// LoadStreamInfo under the plan: the wanted record and the reference's index.
void CheckPlan(const std::wstring& path, const STREAM_PROBE_PLAN& plan,
               const SOURCE_STREAM_INFO& want, const REFERENCE_PROBE& reference) {
  SOURCE_STREAM_INFO info;
  std::memset(&info, 0xC3, sizeof(info));
  CStreamIndex index;
  FUZZ_CHECK(LoadStreamInfo(path.c_str(), &info, &index, &plan) == S_OK);
  FUZZ_CHECK(std::memcmp(&info, &want, sizeof(info)) == 0);
  FUZZ_CHECK(CompareWithReference(index, reference).empty());
}

// The index fed from memory by the kernel in pieces of 1 to cbMaxPiece bytes (0: in one).
void CheckPieces(const std::vector<BYTE>& media, ESourceKind kind, EScanKernel eKernel,
                 size_t cbMaxPiece, size_t cMaxPoints, const REFERENCE_PROBE& reference) {
  CStreamIndex index;
  FUZZ_CHECK(index.Start(kind, eKernel, cMaxPoints) == S_OK);
  size_t i = 0;
  for (size_t n = 1; i < media.size(); ++n) {
    const size_t cbLeft = media.size() - i;
    const size_t cbPiece = cbMaxPiece ? 1 + (n * n + n * cbMaxPiece) % cbMaxPiece : cbLeft;
    const size_t cb = cbPiece < cbLeft ? cbPiece : cbLeft;
    FUZZ_CHECK(index.Consume(media.data() + i, cb) == S_OK);
    i += cb;
  }
  FUZZ_CHECK(CompareWithReference(index, reference).empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int nKind = fdp.ConsumeIntegralInRange<int>(0, 2);
  const bool bSidecar = fdp.ConsumeBool();
  const DWORD cbBlock = fdp.ConsumeIntegralInRange<DWORD>(1, 4096);
  // The plan: threads, bytes per range, kernel, the index's cap per list (0: its default).
  const DWORD nThreads = fdp.ConsumeIntegralInRange<DWORD>(1, 8);
  const LONGLONG cbRange = fdp.ConsumeIntegralInRange<LONGLONG>(1, 256);
  const int nKernel = fdp.ConsumeIntegralInRange<int>(0, 3);
  const size_t cMaxPoints = fdp.ConsumeIntegralInRange<size_t>(0, 8);
  // Each range's own cap before the join (0: the module's share); a small one makes crowded
  // ranges thin wider than the joined index and be scanned again.
  const size_t cRangePoints = fdp.ConsumeIntegralInRange<size_t>(0, 4);
  std::vector<BYTE> sidecar;
  if (bSidecar) {
    // Mostly the one valid length, sometimes one byte off or anything up to 400.
    const int nLength = fdp.ConsumeIntegralInRange<int>(0, 3);
    const size_t cb = nLength == 0 ? fdp.ConsumeIntegralInRange<size_t>(0, 400)
                                   : sizeof(SOURCE_STREAM_INFO) + 1 - static_cast<size_t>(nLength);
    sidecar = fdp.ConsumeBytes<BYTE>(cb);
  }
  const std::vector<BYTE> media = fdp.ConsumeRemainingBytes<BYTE>();

  const ESourceKind kind = nKind == 0   ? ESourceKind::Video
                           : nKind == 1 ? ESourceKind::Audio
                                        : ESourceKind::Other;
  const std::wstring path = FuzzSandbox() + (nKind == 0   ? L"m.ves"
                                             : nKind == 1 ? L"m.aes"
                                                          : L"m.bin");
  const std::wstring sidecarPath = path + L".sinfo";
  FUZZ_CHECK(FuzzWriteFile(path, media.data(), media.size()));
  if (bSidecar) {
    FUZZ_CHECK(FuzzWriteFile(sidecarPath, sidecar.data(), sidecar.size()));
  } else {
    FuzzDeleteFile(sidecarPath);
  }

  const CFuzzLeakCheck leaks;
  const REFERENCE_PROBE reference = ReferenceProbe(media, kind, 0);
  Probed expected;
  expected.nFrameRateCode = reference.nFrameRateCode;
  expected.llFrameCount = reference.llReportedCount;
  SOURCE_STREAM_INFO info;
  std::memset(&info, 0xC3, sizeof(info));
  FUZZ_CHECK(LoadStreamInfo(path.c_str(), &info) == S_OK);
  // A sidecar of one record is used unless it counts fewer than no frames.
  SOURCE_STREAM_INFO want;
  if (sidecar.size() == sizeof(SOURCE_STREAM_INFO))
    std::memcpy(&want, sidecar.data(), sizeof(want));
  const bool bSidecarUsed = sidecar.size() == sizeof(SOURCE_STREAM_INFO) && want.llFrameCount >= 0;
  if (!bSidecarUsed) {
    std::memset(&want, 0, sizeof(want));
    if (kind == ESourceKind::Video) want.nFrameRateCode = expected.nFrameRateCode;
    if (kind != ESourceKind::Other) want.llFrameCount = expected.llFrameCount;
  }
  FUZZ_CHECK(std::memcmp(&info, &want, sizeof(info)) == 0);

  HANDLE hFile = nullptr;
  FUZZ_CHECK(OpenSourceFile(path.c_str(), &hFile) == S_OK);
  CheckProbe(hFile, kind, cbBlock, expected);
  CheckProbe(hFile, kind, STREAM_PROBE_BLOCK_BYTES, expected);
  if (media.size() <= 4096) CheckProbe(hFile, kind, 1, expected);
  CloseHandle(hFile);

  if (bSidecarUsed) {
    CStreamIndex index;
    FUZZ_CHECK(LoadStreamInfo(path.c_str(), &info, &index, nullptr) == S_OK);
    FUZZ_CHECK(index.Kind() == ESourceKind::Other);
  } else if (kind != ESourceKind::Other) {
    const REFERENCE_PROBE capped = cMaxPoints ? ReferenceProbe(media, kind, cMaxPoints) : reference;
    STREAM_PROBE_PLAN plan;
    plan.nThreads = nThreads;
    plan.cbMinRange = 1;
    plan.cbRange = cbRange;
    plan.cbBlock = cbBlock;
    plan.cMaxPoints = cMaxPoints;
    plan.cRangePoints = cRangePoints;
    plan.eKernel = kKernels[nKernel];
    // A sample of up to 16 bytes first, always fast enough for the ranges to follow.
    plan.cbSample = cbBlock % 17;
    plan.llParallelBytesPerSecond = 0;
    if (StartCodeScanner(plan.eKernel)) CheckPlan(path, plan, want, capped);
    // Each kernel in one piece, and in pieces of the input's sizes.
    for (EScanKernel eKernel : kKernels) {
      if (!StartCodeScanner(eKernel)) continue;
      CheckPieces(media, kind, eKernel, 0, cMaxPoints, capped);
      CheckPieces(media, kind, eKernel, cbBlock, cMaxPoints, capped);
    }
  }
  leaks.Check();
  return 0;
}
