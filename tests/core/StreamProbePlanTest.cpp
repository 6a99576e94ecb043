// LoadStreamInfo under every plan (each kernel this processor runs, one to eight threads, ranges
// of one byte up, reads of a few bytes up, small caps): the same stream description and the same
// index as the reference, on the fixtures, on floods, on random bytes and on files of 0 to 11
// bytes; and the ranges' fallback when a range cannot be had.
#include "core/StreamInfoProbe.h"

#include "core/FileScan.h"
#include "core/GrowingFile.h"
#include "core/StreamIndex.h"

#include "Owners.h"
#include "TestFiles.h"
#include "ReferenceProbe.h"
#include "TestHResult.h"
#include "ZelSource.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

std::vector<EScanKernel> Kernels() {
  std::vector<EScanKernel> kernels;
  for (EScanKernel e :
       {EScanKernel::Portable, EScanKernel::Sse2, EScanKernel::Avx2, EScanKernel::Best}) {
    if (StartCodeScanner(e)) kernels.push_back(e);
  }
  return kernels;
}

class StreamProbePlanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_folder.IsValid()); }

  // Loads the file under the plan and compares the record and the index with the reference.
  void ExpectPlanMatches(const std::wstring& path, const Bytes& bytes, ESourceKind kind,
                         const STREAM_PROBE_PLAN& plan, const std::string& what) {
    const REFERENCE_PROBE want = ReferenceProbe(bytes, kind, plan.cMaxPoints);
    SOURCE_STREAM_INFO info;
    std::memset(&info, 0xA5, sizeof(info));
    CStreamIndex index;
    ASSERT_HR(S_OK, LoadStreamInfo(path.c_str(), &info, &index, &plan)) << what;
    SOURCE_STREAM_INFO expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.nFrameRateCode = want.nFrameRateCode;
    expected.llFrameCount = want.llReportedCount;
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof(info)), 0) << what;
    EXPECT_EQ(CompareWithReference(index, want), "") << what;
  }

  CTempFolder m_folder;
};

TEST_F(StreamProbePlanTest, EveryPlanGivesTheReferenceResult) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  const Bytes tone = TestDataBytes(L"tone.aes");
  struct Case {
    const wchar_t* name;
    Bytes bytes;
  } cases[] = {
      {L"clip.ves", clip},
      {L"clip-cut.ves", Bytes(clip.begin(), clip.begin() + 100003)},
      {L"random.ves", DrawnBytes(50001, {0x00, 0x01}, 5)},
      {L"headers.ves", DrawnBytes(20000, {0x00, 0x01, 0xB3, 0xB8, 0x13}, 6)},
      {L"flood.ves", RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 3000)},
      {L"tone.aes", tone},
  };
  const DWORD threadCounts[] = {1, 2, 3, 8};
  const LONGLONG rangeSizes[] = {1, 7, 4096};
  for (const Case& c : cases) {
    const std::wstring path = m_folder.File(c.name);
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    const ESourceKind kind = SourceKindFromPath(path.c_str());
    for (EScanKernel eKernel : Kernels()) {
      for (DWORD nThreads : threadCounts) {
        for (LONGLONG cbRange : rangeSizes) {
          for (size_t cMax : {size_t(0), size_t(3)}) {
            STREAM_PROBE_PLAN plan;
            plan.eKernel = eKernel;
            plan.nThreads = nThreads;
            plan.cbMinRange = 1;
            plan.cbRange = cbRange;
            plan.cbBlock = cbRange == 7 ? 4093 : 65536;
            plan.cMaxPoints = cMax;
            // No sample; a 5-byte sample that always counts as fast; one that never does.
            const int nSample = static_cast<int>((nThreads + cbRange + cMax) % 3);
            plan.cbSample = nSample == 0 ? 0 : 5;
            plan.llParallelBytesPerSecond = nSample == 1 ? 0 : LLONG_MAX;
            ExpectPlanMatches(path, c.bytes, kind, plan,
                              "kernel " + std::to_string(static_cast<int>(eKernel)) + ", " +
                                  std::to_string(nThreads) + " threads, ranges of " +
                                  std::to_string(cbRange) + ", cap " + std::to_string(cMax) +
                                  ", sample " + std::to_string(nSample));
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Files of 0 to 11 bytes over the bytes that matter, split after a sample of 0 to 3 bytes into
// as many ranges of a byte or more as there are threads.
TEST_F(StreamProbePlanTest, TinyFilesInOneByteRanges) {
  const std::wstring path = m_folder.File(L"tiny.ves");
  for (size_t cb = 0; cb <= 11; ++cb) {
    for (unsigned seed = 0; seed < 40; ++seed) {
      const Bytes bytes = DrawnBytes(cb, {0x00, 0x01, 0xB3, 0xB8, 0x05}, seed * 13 + 1);
      ASSERT_TRUE(WriteFileBytes(path, bytes));
      STREAM_PROBE_PLAN plan;
      plan.nThreads = 1 + seed % 8;
      plan.cbMinRange = 1;
      plan.cbRange = 1 + seed % 2;
      plan.cbBlock = 1 + seed % 3;
      plan.cMaxPoints = 1 + seed % 2;
      plan.cRangePoints = seed % 3;
      plan.cbSample = seed % 4;
      plan.llParallelBytesPerSecond = 0;
      ExpectPlanMatches(path, bytes, ESourceKind::Video, plan,
                        std::to_string(cb) + " bytes, seed " + std::to_string(seed));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(StreamProbePlanTest, PlansThatCannotRunAreRefused) {
  const std::wstring path = m_folder.File(L"clip.ves");
  ASSERT_TRUE(WriteFileBytes(path, TestDataBytes(L"clip25.ves")));
  SOURCE_STREAM_INFO info;
  STREAM_PROBE_PLAN zeroBlock;
  zeroBlock.cbBlock = 0;
  EXPECT_HR(E_INVALIDARG, LoadStreamInfo(path.c_str(), &info, nullptr, &zeroBlock));
  STREAM_PROBE_PLAN zeroRange;
  zeroRange.cbMinRange = 0;
  EXPECT_HR(E_INVALIDARG, LoadStreamInfo(path.c_str(), &info, nullptr, &zeroRange));
  STREAM_PROBE_PLAN negativeRange;
  negativeRange.cbRange = -1;
  EXPECT_HR(E_INVALIDARG, LoadStreamInfo(path.c_str(), &info, nullptr, &negativeRange));
  STREAM_PROBE_PLAN negativeSample;
  negativeSample.cbSample = -1;
  EXPECT_HR(E_INVALIDARG, LoadStreamInfo(path.c_str(), &info, nullptr, &negativeSample));
  if (!StartCodeScanner(EScanKernel::Avx2)) {
    STREAM_PROBE_PLAN avx2;
    avx2.eKernel = EScanKernel::Avx2;
    EXPECT_HR(E_INVALIDARG, LoadStreamInfo(path.c_str(), &info, nullptr, &avx2));
  }
}

// A sidecar gives no index; neither does another extension.
TEST_F(StreamProbePlanTest, NoIndexWithASidecarOrAnotherExtension) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  const std::wstring described = m_folder.File(L"described.ves");
  ASSERT_TRUE(WriteFileBytes(described, clip));
  ASSERT_TRUE(WriteStreamInfoSidecar(described, 3, 1000));
  const std::wstring other = m_folder.File(L"clip.bin");
  ASSERT_TRUE(WriteFileBytes(other, clip));
  for (const std::wstring& path : {described, other}) {
    SOURCE_STREAM_INFO info;
    CStreamIndex index;
    ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
    ASSERT_HR(S_OK, index.Consume(clip.data(), clip.size()));
    ASSERT_HR(S_OK, LoadStreamInfo(path.c_str(), &info, &index));
    EXPECT_EQ(index.Kind(), ESourceKind::Other);
    EXPECT_EQ(index.GroupHeaders().Count(), 0u);
  }
}

// Ranges after a first part scanned apart are appended to its index, which becomes the one-pass
// index, whatever the number of threads (one: the calling thread takes every range); they give
// up (S_FALSE, for the one pass to take over) when another thread's handle cannot be opened or a
// range is not there whole; an index that is not a video one ending where the ranges begin is
// refused.
TEST_F(StreamProbePlanTest, RangesJoinOrLeaveItToOnePass) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  const std::wstring path = m_folder.File(L"clip.ves");
  ASSERT_TRUE(WriteFileBytes(path, clip));
  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  const LONGLONG llSize = static_cast<LONGLONG>(clip.size());
  const REFERENCE_PROBE want = ReferenceProbe(clip, ESourceKind::Video, 0);
  for (DWORD nThreads : {1, 4}) {
    for (LONGLONG llFirst : {0, 1, 17125, 100000}) {
      SCOPED_TRACE(std::to_string(nThreads) + " threads after " + std::to_string(llFirst));
      const SCAN_RANGES_PLAN plan = {nThreads, 10000, 4096, 4096, EScanKernel::Best, 0};
      CStreamIndex index;
      ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
      ASSERT_HR(S_OK, index.Consume(clip.data(), static_cast<size_t>(llFirst)));
      EXPECT_HR(S_OK, ScanVideoRanges(path.c_str(), hFile, llFirst, llSize, plan, &index));
      EXPECT_EQ(CompareWithReference(index, want), "");
    }
  }
  SCAN_RANGES_PLAN plan = {4, 10000, 1, 4096, EScanKernel::Best, 0};
  CStreamIndex index;
  EXPECT_HR(E_INVALIDARG, ScanVideoRanges(path.c_str(), hFile, 0, llSize, plan, &index));
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, 0, 7));
  EXPECT_HR(E_INVALIDARG, ScanVideoRanges(path.c_str(), hFile, 0, llSize, plan, &index));
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, 100));
  EXPECT_HR(E_INVALIDARG, ScanVideoRanges(path.c_str(), hFile, 0, llSize, plan, &index));
  const std::wstring missing = m_folder.File(L"missing.ves");
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
  EXPECT_HR(S_FALSE, ScanVideoRanges(missing.c_str(), hFile, 0, llSize, plan, &index));
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
  EXPECT_HR(S_FALSE, ScanVideoRanges(path.c_str(), hFile, 0, llSize + 5, plan, &index));
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, 0, 10));
  EXPECT_HR(E_INVALIDARG, ScanVideoRanges(path.c_str(), hFile, 10, 5, plan, &index));
  plan.nThreads = 0;
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
  EXPECT_HR(E_INVALIDARG, ScanVideoRanges(path.c_str(), hFile, 0, llSize, plan, &index));
  CloseHandle(hFile);

  // 3000 GOP header codes: in 150 ranges of 20 codes the joined index has them all (more than a
  // range's share of 1024); in one range that keeps at most 1024 points, thinned to a cap of 100,
  // the range is scanned again at the joined window and still needs no one pass.
  const Bytes flood = RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 3000);
  const std::wstring floodPath = m_folder.File(L"flood.ves");
  ASSERT_TRUE(WriteFileBytes(floodPath, flood));
  ASSERT_HR(S_OK, OpenSourceFile(floodPath.c_str(), &hFile));
  const SCAN_RANGES_PLAN many = {3, 80, 1, 4096, EScanKernel::Best, 0};
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
  EXPECT_HR(S_OK, ScanVideoRanges(floodPath.c_str(), hFile, 0, 12000, many, &index));
  EXPECT_EQ(CompareWithReference(index, ReferenceProbe(flood, ESourceKind::Video, 0)), "");
  const SCAN_RANGES_PLAN one = {2, 1 << 20, 1, 4096, EScanKernel::Best, 100};
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, 100));
  EXPECT_HR(S_OK, ScanVideoRanges(floodPath.c_str(), hFile, 0, 12000, one, &index));
  EXPECT_EQ(CompareWithReference(index, ReferenceProbe(flood, ESourceKind::Video, 100)), "");
  CloseHandle(hFile);
}

// A file whose entry points crowd into a few places: the ranges there hold more than their share
// and are thinned wider than the joined lists settle at, so they are scanned again at the joined
// windows; the ranges stay on their threads (S_OK: no one pass) and give the one-pass index under
// every cap, whatever each range's own cap.
TEST_F(StreamProbePlanTest, CrowdedRangesAreScannedAgainAtTheJoinedWindow) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  const Bytes crowded =
      JoinedBytes({clip, RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 3000), clip,
                   RepeatedBytes({0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0x00}, 900), clip});
  const std::wstring path = m_folder.File(L"crowded.ves");
  ASSERT_TRUE(WriteFileBytes(path, crowded));
  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  const CScopedHandle closer(hFile);
  const LONGLONG llSize = static_cast<LONGLONG>(crowded.size());
  for (size_t cMax : {size_t(0), size_t(40), size_t(1000)}) {
    const REFERENCE_PROBE want = ReferenceProbe(crowded, ESourceKind::Video, cMax);
    for (DWORD nThreads : {1, 3}) {
      for (LONGLONG cbRange : {997, 16384}) {
        for (size_t cRangePoints : {size_t(0), size_t(1), size_t(7)}) {
          SCOPED_TRACE("cap " + std::to_string(cMax) + ", " + std::to_string(nThreads) +
                       " threads, ranges of " + std::to_string(cbRange) + ", range cap " +
                       std::to_string(cRangePoints));
          SCAN_RANGES_PLAN plan = {nThreads, cbRange, 1, 4096, EScanKernel::Best, cMax};
          plan.cRangePoints = cRangePoints;
          CStreamIndex index;
          ASSERT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, cMax));
          EXPECT_HR(S_OK, ScanVideoRanges(path.c_str(), hFile, 0, llSize, plan, &index));
          EXPECT_EQ(CompareWithReference(index, want), "");
        }
      }
    }
  }
}

// 20 hours at 25 pictures per second, a sequence header and a GOP header before every 12 tiny
// pictures: 150,000 of each, more than the index's default cap, so the joined lists are thinned.
// The ranges on four threads keep their default shares and stay on the threads (S_OK), and
// LoadStreamInfo gives the one-pass index with the default plan's cap and block.
TEST_F(StreamProbePlanTest, ALongRecordingStaysOnTheThreads) {
  const size_t cGroups = 20 * 3600 * 25 / 12;
  const Bytes stream = RecordingBytes(cGroups);
  const std::wstring path = m_folder.File(L"long.ves");
  ASSERT_TRUE(WriteFileBytes(path, stream));
  const REFERENCE_PROBE want = ReferenceProbe(stream, ESourceKind::Video, 0);
  ASSERT_GT(want.nGroupLog2, 0u);

  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  const CScopedHandle closer(hFile);
  const SCAN_RANGES_PLAN plan = {4, 1 << 20, 64 * 1024, STREAM_PROBE_BLOCK_BYTES, EScanKernel::Best,
                                 0};
  CStreamIndex index;
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video));
  EXPECT_HR(S_OK, ScanVideoRanges(path.c_str(), hFile, 0, static_cast<LONGLONG>(stream.size()),
                                  plan, &index));
  EXPECT_EQ(CompareWithReference(index, want), "");

  STREAM_PROBE_PLAN probe;
  probe.nThreads = 4;
  probe.cbMinRange = 1 << 20;
  probe.llParallelBytesPerSecond = 0;
  ExpectPlanMatches(path, stream, ESourceKind::Video, probe, "20 hours");
}

// The file rewritten between the ranges' two scans: a range that holds other points the second
// time gives up, and LoadStreamInfo's one pass then starts over from the first byte, so the index
// holds none of the ranges' points: the reference's index of the rewritten bytes.
struct REWRITE {
  std::wstring path;
  Bytes bytes;
  bool bDone;
};
void Rewrite(void* pContext) {
  REWRITE* pRewrite = static_cast<REWRITE*>(pContext);
  pRewrite->bDone = WriteFileBytes(pRewrite->path, pRewrite->bytes);
}

TEST_F(StreamProbePlanTest, ARangeChangedBeforeItIsScannedAgainGivesUp) {
  const Bytes flood = RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 3000);
  const std::wstring path = m_folder.File(L"rewritten.ves");
  ASSERT_TRUE(WriteFileBytes(path, flood));
  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  const CScopedHandle closer(hFile);
  REWRITE rewrite = {path, flood, false};
  rewrite.bytes[6001] = 0x02;  // one start code fewer
  SCAN_RANGES_PLAN plan = {2, 4000, 1, 4096, EScanKernel::Best, 100};
  plan.cRangePoints = 10;
  plan.pAgainContext = &rewrite;
  plan.pfnBeforeAgain = Rewrite;
  CStreamIndex index;
  ASSERT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, 100));
  EXPECT_HR(S_FALSE, ScanVideoRanges(path.c_str(), hFile, 0, 12000, plan, &index));
  EXPECT_TRUE(rewrite.bDone);

  // Through LoadStreamInfo, after a sample of 5 bytes: the first scan saw the flood, the one pass
  // the rewritten bytes.
  ASSERT_TRUE(WriteFileBytes(path, flood));
  rewrite.bDone = false;
  STREAM_PROBE_PLAN probe;
  probe.nThreads = 2;
  probe.cbMinRange = 1;
  probe.cbRange = 4000;
  probe.cbSample = 5;
  probe.llParallelBytesPerSecond = 0;
  probe.cMaxPoints = 100;
  probe.cRangePoints = 10;
  probe.pAgainContext = &rewrite;
  probe.pfnBeforeAgain = Rewrite;
  ExpectPlanMatches(path, rewrite.bytes, ESourceKind::Video, probe, "rewritten");
  EXPECT_TRUE(rewrite.bDone);
}

}  // namespace
