// File faults that only a POSIX system can produce: the file unlinked or renamed over by another
// process (which our platform's sharing rules cannot see), and paths that name a FIFO, a device
// or a file whose reads fail.
#include "../FaultSupport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/StreamStatus.h"
#include "TestHResult.h"

namespace {

std::string Narrow(const std::wstring& path) { return std::filesystem::path(path).string(); }

using PosixFileFaultTest = PlaybackFaultTest;

// Unlinked while read: the reader keeps the open file and reads it to its end; the name is gone
// at once and the storage goes with the filter.
TEST_F(PosixFileFaultTest, UnlinkedFileIsReadToItsEnd) {
  const std::vector<BYTE> content = NumberedBytes(4 * kAudioBlock + 7);
  const std::wstring path = m_dir.File(L"unlinked.aes");
  ASSERT_TRUE(WriteFileBytes(path, content));
  Play(path);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_pSink->WaitForSamples(1, kGenerous));
  ASSERT_EQ(unlink(Narrow(path).c_str()), 0);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);
}

// Another file renamed over the path: the reader stays with the file it opened; the new file's
// bytes never appear.
TEST_F(PosixFileFaultTest, FileRenamedOverKeepsTheOpenedOne) {
  const std::vector<BYTE> content = NumberedBytes(3 * kAudioBlock);
  const std::wstring path = m_dir.File(L"renamed.aes");
  const std::wstring replacement = m_dir.File(L"replacement.aes");
  ASSERT_TRUE(WriteFileBytes(path, content.data(), 2 * kAudioBlock));
  ASSERT_TRUE(WriteFileBytes(replacement, std::vector<BYTE>(5 * kAudioBlock, 0xEE)));
  Play(path);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  WaitForSamplesThenWait(2);
  ASSERT_EQ(rename(Narrow(replacement).c_str(), Narrow(path).c_str()), 0);
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() ==
              std::vector<BYTE>(content.begin(), content.begin() + 2 * kAudioBlock));
}

// A path naming a FIFO is refused at once with ERROR_NOT_SUPPORTED (opening one for reading
// would wait for a writer, and reading it would wait for ever).
TEST_F(FaultTest, LoadOfAFifoIsRefusedAtOnce) {
  const std::wstring fifo = m_dir.File(L"pipe.ves");
  ASSERT_EQ(mkfifo(Narrow(fifo).c_str(), 0600), 0);
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  {
    CWatchdog watchdog(60000, "Load of a FIFO");
    EXPECT_HR(pFilter->Load(fifo.c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  }
  EXPECT_EQ(pFilter->GetPinCount(), 0);
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
}

// A file whose every read fails (reads of /proc/self/mem at offset 0 report EIO): Load finds no
// stream description, reading counts each failure as a short read, and the stream ends on the
// signal without a sample.
TEST_F(PosixFileFaultTest, FileWhoseReadsFailEndsOnTheSignalWithoutASample) {
  const std::wstring link = m_dir.File(L"mem.aes");
  ASSERT_EQ(symlink("/proc/self/mem", Narrow(link).c_str()), 0);
  Play(link, false);
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  Sleep(100);
  EXPECT_EQ(m_pSink->SampleCount(), 0u);
  ASSERT_HR(m_pSource->SignalEndOfWriting(), S_OK);
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_EQ(m_pSink->SampleCount(), 0u);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
}

// A character device that never ends, behind a media file's name: Load returns (it looks at the
// file's bytes as they are at Load, and a device has none), and the stream plays its endless
// bytes until stopped.
TEST_F(PosixFileFaultTest, EndlessDeviceLoadsAndStopsPromptly) {
  const std::wstring link = m_dir.File(L"zero.ves");
  ASSERT_EQ(symlink("/dev/zero", Narrow(link).c_str()), 0);
  {
    CWatchdog watchdog(60000, "Load of /dev/zero");
    Play(link, false);
  }
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_pSink->WaitForSamples(3, kGenerous));
  const ULONGLONG t0 = GetTickCount64();
  ASSERT_HR(m_graph.Stop(), S_OK);
  EXPECT_LT(SecondsSince(t0), kPromptSeconds);
  const std::vector<BYTE> bytes = m_pSink->Bytes();
  EXPECT_EQ(bytes.size() % (1024 * 1024), 0u);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0; }));
}

}  // namespace
