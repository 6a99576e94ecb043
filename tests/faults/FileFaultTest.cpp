// Faults of the source file on both targets: truncated or rewritten while it is read, deleted
// while the reader holds it, and paths that name no readable file. The reader has no view of
// the file other than its byte offset, so each outcome is stated as which bytes arrive.
#include "FaultSupport.h"

#include <vector>

#include "core/StreamStatus.h"
#include "TestHResult.h"

namespace {

// Cuts the file to cb bytes through a handle of its own, as a writer would.
bool TruncateFile(const std::wstring& path, LONGLONG cb) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER li;
  li.QuadPart = cb;
  const bool ok = SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

std::vector<BYTE> Concat(const std::vector<BYTE>& a, size_t cbA, const std::vector<BYTE>& b,
                         size_t from) {
  std::vector<BYTE> out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cbA));
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
  return out;
}

using FileFaultTest = PlaybackFaultTest;

// The reader waits at byte 4 blocks when the file is cut. What lies at and after its offset
// when the end is signalled is what arrives: nothing if the file stays short, the new bytes if
// it grew back past the offset. Nothing before the offset is read twice.
TEST_F(FileFaultTest, TruncatedWhileTheReaderWaits) {
  struct Case {
    const char* name;
    size_t cbCutTo;
    size_t cbGrowTo;  // 0: not grown again
  } const cases[] = {
      {"cut to nothing", 0, 0},
      {"cut inside the first block", kAudioBlock / 2, 0},
      {"cut, then grown back past the offset", kAudioBlock, 6 * kAudioBlock + 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> content = NumberedBytes(6 * kAudioBlock + 99);
    const std::wstring path = m_dir.File(L"cut.aes");
    ASSERT_TRUE(WriteFileBytes(path, content.data(), 4 * kAudioBlock));
    Play(path);
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    WaitForSamplesThenWait(4);

    ASSERT_TRUE(TruncateFile(path, static_cast<LONGLONG>(c.cbCutTo)));
    if (c.cbGrowTo) {
      ASSERT_TRUE(AppendFileBytes(path, content.data() + c.cbCutTo, c.cbGrowTo - c.cbCutTo));
    }
    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    LONG_PTR p1 = 0;
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous, &p1));
    EXPECT_EQ(p1, static_cast<LONG_PTR>(READ_END_OF_STREAM));
    const size_t cbExpected = c.cbGrowTo ? c.cbGrowTo : 4 * kAudioBlock;
    const std::vector<BYTE> expected(content.begin(),
                                     content.begin() + static_cast<std::ptrdiff_t>(cbExpected));
    EXPECT_TRUE(m_pSink->Bytes() == expected);
    EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
    ReleaseAll();
  }
}

// Rewritten from the start by a writer that shares reading (CREATE_ALWAYS): the reader goes on
// at its byte offset, in the new content.
TEST_F(FileFaultTest, RewrittenInPlaceIsReadOnFromTheOffset) {
  const std::vector<BYTE> first = NumberedBytes(4 * kAudioBlock);
  std::vector<BYTE> second = NumberedBytes(6 * kAudioBlock + 5);
  for (BYTE& b : second) b = static_cast<BYTE>(b ^ 0xA5);
  const std::wstring path = m_dir.File(L"rewritten.aes");
  ASSERT_TRUE(WriteFileBytes(path, first));
  Play(path);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  WaitForSamplesThenWait(4);

  ASSERT_TRUE(WriteFileBytes(path, second));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == Concat(first, first.size(), second, first.size()));
}

// The reader does not share delete access, so deleting the file while it is open fails with a
// sharing violation on both targets (our platform enforces the sharing rules between its own
// handles); playback goes on untouched, and once the filter is gone the file can be deleted.
TEST_F(FileFaultTest, DeletingTheOpenFileIsRefusedUntilTheFilterIsReleased) {
  const std::vector<BYTE> content = NumberedBytes(5 * kAudioBlock + 3);
  const std::wstring path = m_dir.File(L"held.aes");
  ASSERT_TRUE(WriteFileBytes(path, content.data(), 2 * kAudioBlock));
  Play(path);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  WaitForSamplesThenWait(2);

  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(
      AppendFileBytes(path, content.data() + 2 * kAudioBlock, content.size() - 2 * kAudioBlock));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);

  // The stream's end closed the file already; a released filter that never reached the end
  // lets go of it too (both shown by the delete succeeding).
  EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
  const std::wstring other = MakeFile(L"unfinished.aes", 3 * kAudioBlock);
  ReleaseAll();
  Play(other);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  WaitForSamplesThenWait(3);
  EXPECT_FALSE(DeleteFileW(other.c_str()));
  ReleaseAll();
  EXPECT_TRUE(DeleteFileW(other.c_str())) << GetLastError();
}

// Paths that name something other than a file are refused by Load with the system's reason,
// and the filter stays loadable.
TEST_F(FaultTest, LoadOfAFolderIsRefusedWithAccessDenied) {
  const std::wstring folder = m_dir.File(L"folder.ves");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), pFilter->Load(folder.c_str(), nullptr));
  EXPECT_EQ(pFilter->GetPinCount(), 0);
  const std::wstring file = MakeFile(L"file.ves", 1000);
  EXPECT_HR(S_OK, pFilter->Load(file.c_str(), nullptr));
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

// Streams with no frame to describe, probed at Load or described by a sidecar: the available
// range never ends before it starts, in either time format (with no frames it is [0, 0]), and a
// sidecar that counts fewer than no frames is ignored, so the probe's count holds.
TEST_F(FaultTest, StreamsWithoutFramesReportAnUnreversedRange) {
  std::vector<BYTE> clip;
  ASSERT_TRUE(ReadFileBytes(TestDataPath(L"clip25.ves"), &clip));
  struct Case {
    const char* name;
    const wchar_t* file;
    std::vector<BYTE> bytes;
    int64_t llSidecarFrames;
    bool bSidecar;  // else Load probes the file
    LONGLONG llLatestFrame;
  } const cases[] = {
      {"empty video", L"empty.ves", {}, 0, false, 0},
      {"garbage video", L"garbage.ves", std::vector<BYTE>(5000, 0xA7), 0, false, 0},
      {"empty audio", L"empty.aes", {}, 0, false, 0},
      {"garbage audio", L"garbage.aes", PatternBytes(5000, 3), 0, false, 0},
      {"a sidecar of no frames", L"none.ves", clip, 0, true, 0},
      {"a sidecar of -5 frames: the probe's 250", L"negative.ves", clip, -5, true, 249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = m_dir.File(c.file);
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    if (c.bSidecar) {
      ASSERT_TRUE(WriteStreamInfoSidecar(path, 3, c.llSidecarFrames));
    }
    HRESULT hr = E_FAIL;
    CZelSourceControl* pFilter = CreateLoadedSource(path, &hr);
    ASSERT_HR(S_OK, hr);
    IMediaSeeking* pSeeking = PinSeeking(pFilter);
    ASSERT_NE(pSeeking, nullptr);
    for (const GUID* pFormat : {&TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME}) {
      ASSERT_HR(S_OK, pSeeking->SetTimeFormat(pFormat));
      LONGLONG llEarliest = -1, llLatest = -1;
      EXPECT_HR(S_OK, pSeeking->GetAvailable(&llEarliest, &llLatest));
      EXPECT_EQ(llEarliest, 0);
      const LONGLONG llPerFrame = pFormat == &TIME_FORMAT_FRAME ? 1 : 400000;
      EXPECT_EQ(llLatest, c.llLatestFrame * llPerFrame);
    }
    pSeeking->Release();
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  }
}

}  // namespace
