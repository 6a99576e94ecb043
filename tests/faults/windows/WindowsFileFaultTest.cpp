// File faults as the Windows file system has them: a file cannot be renamed over while the
// reader holds it (the reader shares no delete access), a named pipe or a device given as the
// path is refused like a FIFO or device natively, and a name with trailing dots or spaces opens
// the file without them.
#include "../FaultSupport.h"

#include <string>
#include <vector>
#include "TestHResult.h"

namespace {

using WindowsFileFaultTest = PlaybackFaultTest;

// Replacing the open file by another fails; playback goes on with the file it has, and once the
// filter is released the replacement goes through.
TEST_F(WindowsFileFaultTest, RenamingOverTheOpenFileIsRefused) {
  const std::vector<BYTE> content = NumberedBytes(3 * kAudioBlock + 9);
  const std::wstring path = m_dir.File(L"kept.aes");
  const std::wstring replacement = m_dir.File(L"replacement.aes");
  ASSERT_TRUE(WriteFileBytes(path, content));
  ASSERT_TRUE(WriteFileBytes(replacement, std::vector<BYTE>(kAudioBlock, 0xEE)));
  Play(path);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  WaitForSamplesThenWait(3);

  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);

  const std::wstring unfinished = MakeFile(L"unfinished.aes", 2 * kAudioBlock);
  ReleaseAll();
  Play(unfinished);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  WaitForSamplesThenWait(2);
  EXPECT_FALSE(MoveFileExW(replacement.c_str(), unfinished.c_str(), MOVEFILE_REPLACE_EXISTING));
  ReleaseAll();
  EXPECT_TRUE(MoveFileExW(replacement.c_str(), unfinished.c_str(), MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
}

// A named pipe reads like a FIFO: it has no size and a read waits for the other end, so a stop
// could not end it. Load refuses it at once with ERROR_NOT_SUPPORTED, as for a FIFO natively.
TEST_F(FaultTest, LoadOfANamedPipeIsRefusedAtOnce) {
  const std::wstring pipe =
      L"\\\\.\\pipe\\zel-fault-" + std::to_wstring(GetCurrentProcessId()) + L".ves";
  HANDLE servers[2];
  for (HANDLE& h : servers) {
    h = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  }
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  {
    CWatchdog watchdog(60000, "Load of a named pipe");
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), pFilter->Load(pipe.c_str(), nullptr));
  }
  EXPECT_EQ(pFilter->GetPinCount(), 0);
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  for (HANDLE h : servers) CloseHandle(h);
}

// A device is refused like a pipe: its GetFileType is not FILE_TYPE_DISK.
TEST_F(FaultTest, LoadOfADeviceIsRefusedAtOnce) {
  for (const wchar_t* device : {L"NUL", L"\\\\.\\NUL"}) {
    CZelSourceControl* pFilter = CreateSourceFilter();
    ASSERT_NE(pFilter, nullptr);
    {
      CWatchdog watchdog(60000, "Load of a device");
      EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), pFilter->Load(device, nullptr))
          << std::wstring(device).size();
    }
    EXPECT_EQ(pFilter->GetPinCount(), 0);
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  }
}

// Windows opens a path without its trailing dots and spaces, so "clip.ves." is clip.ves; the
// filter takes the extension, and the sidecar, from that name too: the video type, 1 MiB blocks,
// and clip.ves.sinfo's frame count.
TEST_F(WindowsFileFaultTest, TrailingDotsAndSpacesNameTheFileTheSystemOpens) {
  constexpr size_t kVideoBlock = 1024 * 1024;
  const std::vector<BYTE> content = NumberedBytes(2 * kVideoBlock + 5);
  const std::wstring path = m_dir.File(L"clip.ves");
  ASSERT_TRUE(WriteFileBytes(path, content));
  ASSERT_TRUE(WriteStreamInfoSidecar(path, 3, 77));
  for (const wchar_t* name : {L"clip.ves.", L"clip.ves ", L"clip.ves. .", L"clip.VES.."}) {
    SCOPED_TRACE(testing::Message() << std::wstring(name).size() << " characters");
    Play(m_dir.File(name), false);
    EXPECT_TRUE(LoadedSubtype(m_pSource) == MEDIASUBTYPE_MPEG1Video);
    EXPECT_EQ(LatestAvailable(m_pSource), 76LL * 400000) << "clip.ves.sinfo's 77 frames";

    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
    EXPECT_TRUE(m_pSink->Bytes() == content);
    const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].lActual, static_cast<long>(kVideoBlock));
    EXPECT_EQ(samples[2].lActual, 5);
    ReleaseAll();
  }
}

}  // namespace
