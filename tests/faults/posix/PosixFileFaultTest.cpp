// File faults that only a POSIX system can produce: the file unlinked or renamed over by another
// process (which our platform's sharing rules cannot see), and paths that name a FIFO, a device
// (a terminal, /dev/zero; also as the sidecar) or a file whose reads fail; a file name whose bytes
// are not UTF-8, and one with trailing dots, which natively is a name like any other.
#include "../FaultSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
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
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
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
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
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
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), pFilter->Load(fifo.c_str(), nullptr));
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
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_EQ(m_pSink->SampleCount(), 0u);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
}

// A terminal the test holds open on both sides: the master, and the slave (/dev/pts/N), which no
// one writes to, so a read of the slave waits for ever.
class CTestTerminal {
 public:
  CTestTerminal() : m_fdMaster(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (m_fdMaster < 0 || grantpt(m_fdMaster) != 0 || unlockpt(m_fdMaster) != 0) return;
    const char* pSlave = ptsname(m_fdMaster);
    if (pSlave) m_fdSlave = open(pSlave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fdSlave >= 0) m_slave = pSlave;
  }
  ~CTestTerminal() {
    if (m_fdSlave >= 0) close(m_fdSlave);
    if (m_fdMaster >= 0) close(m_fdMaster);
  }
  CTestTerminal(const CTestTerminal&) = delete;
  CTestTerminal& operator=(const CTestTerminal&) = delete;

  bool IsValid() const { return !m_slave.empty(); }
  const std::string& Slave() const { return m_slave; }
  // The slave as this process reaches it through its open descriptor, the way /dev/stdin does.
  std::string SlaveThroughProc() const { return "/proc/self/fd/" + std::to_string(m_fdSlave); }

 private:
  const int m_fdMaster;
  int m_fdSlave = -1;
  std::string m_slave;
};

std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// Only files on a disk play: a character device is refused at once with ERROR_NOT_SUPPORTED
// (0x80070032), as Windows refuses a device or pipe, whichever path reaches it, and creates no
// pin. A terminal would make the worker's read wait for input no Stop could end.
TEST_F(FaultTest, LoadOfADeviceIsRefusedAtOnce) {
  CTestTerminal terminal;
  ASSERT_TRUE(terminal.IsValid()) << errno;
  const std::wstring linkToTerminal = m_dir.File(L"terminal.ves");
  ASSERT_EQ(symlink(terminal.Slave().c_str(), Narrow(linkToTerminal).c_str()), 0);
  const std::wstring linkToZero = m_dir.File(L"zero.ves");
  ASSERT_EQ(symlink("/dev/zero", Narrow(linkToZero).c_str()), 0);
  struct Case {
    const char* name;
    std::wstring path;
  } const cases[] = {
      {"a terminal (/dev/pts/N)", Wide(terminal.Slave())},
      {"a link named like a video file to a terminal", linkToTerminal},
      {"a terminal through /proc/self/fd", Wide(terminal.SlaveThroughProc())},
      {"a link to /dev/zero", linkToZero},
      {"/dev/null", L"/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZelSourceControl* pFilter = CreateSourceFilter();
    ASSERT_NE(pFilter, nullptr);
    {
      CWatchdog watchdog(60000, c.name);
      EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), pFilter->Load(c.path.c_str(), nullptr));
    }
    EXPECT_EQ(pFilter->GetPinCount(), 0);
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  }
}

// A sidecar that is a terminal counts as none: Load neither waits for the terminal's input nor
// takes its bytes, the probe describes the file, and the file plays whole.
TEST_F(PosixFileFaultTest, SidecarThatIsATerminalIsIgnored) {
  CTestTerminal terminal;
  ASSERT_TRUE(terminal.IsValid()) << errno;
  const std::wstring path = m_dir.File(L"clip.ves");
  std::vector<BYTE> clip;
  ASSERT_TRUE(ReadFileBytes(TestDataPath(L"clip25.ves"), &clip));
  ASSERT_TRUE(WriteFileBytes(path, clip));
  ASSERT_EQ(symlink(terminal.Slave().c_str(), Narrow(path + L".sinfo").c_str()), 0);
  {
    CWatchdog watchdog(60000, "Load beside a terminal sidecar");
    Play(path, false);
  }
  EXPECT_EQ(LatestAvailable(m_pSource), 249LL * 400000) << "the probe's 250 frames";
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == clip);
}

// A file whose name is not UTF-8 (Latin-1 bytes, as an older system writes them) plays. A host
// finds it by enumerating its folder and turns the name's bytes into wide text as it turns any
// argument (MultiByteToWideChar), each byte that does not decode becoming U+DC00 + byte; the
// filter opens that name, finds the sidecar written under it, and GetCurFile hands it back.
TEST_F(PosixFileFaultTest, FileNameThatIsNotUtf8Plays) {
  const std::vector<BYTE> content = NumberedBytes(3 * kAudioBlock + 21);
  const std::string folder = Narrow(m_dir.Path());
  const std::string bytes = folder + "d\xE9j\xE0 vu.aes";
  const int fd = open(bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << errno;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);

  std::string found;
  DIR* pDir = opendir(folder.c_str());
  ASSERT_NE(pDir, nullptr);
  while (const dirent* pEntry = readdir(pDir)) {
    if (pEntry->d_name[0] != '.') found = folder + pEntry->d_name;
  }
  closedir(pDir);
  ASSERT_EQ(found, bytes);
  WCHAR wide[4096];
  ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, found.c_str(), -1, wide, 4096), 0);
  const std::wstring path(wide);
  EXPECT_EQ(path, m_dir.Path() + std::wstring({L'd', static_cast<wchar_t>(0xDCE9), L'j',
                                               static_cast<wchar_t>(0xDCE0), L' ', L'v', L'u', L'.',
                                               L'a', L'e', L's'}));

  Play(path);  // with a 250-frame sidecar, written under the wide name
  struct stat st;
  EXPECT_EQ(stat((bytes + ".sinfo").c_str(), &st), 0) << "the sidecar's name is the same bytes";
  LPOLESTR pszCurFile = nullptr;
  ASSERT_HR(S_OK, m_pSource->GetCurFile(&pszCurFile, nullptr));
  ASSERT_NE(pszCurFile, nullptr);
  EXPECT_EQ(std::wstring(pszCurFile), path);
  CoTaskMemFree(pszCurFile);
  EXPECT_EQ(LatestAvailable(m_pSource), 249LL * 400000) << "the sidecar's 250 frames";

  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);
}

// Natively a name is used as it is: "clip.ves." is a file of its own beside clip.ves, with no
// extension the filter knows (the default type, 64 KiB blocks), and "clip.ves " names nothing.
TEST_F(PosixFileFaultTest, TrailingDotsAndSpacesArePartOfTheName) {
  ASSERT_TRUE(WriteFileBytes(m_dir.File(L"clip.ves"), NumberedBytes(kAudioBlock)));
  const std::vector<BYTE> content = NumberedBytes(2 * kAudioBlock + 5);
  const std::wstring dotted = m_dir.File(L"clip.ves.");
  ASSERT_TRUE(WriteFileBytes(dotted, content));
  Play(dotted, false);
  EXPECT_TRUE(LoadedSubtype(m_pSource) == GUID_NULL) << "no known extension";
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(m_pSink->Bytes() == content);
  EXPECT_EQ(m_pSink->Samples().size(), 3u) << "64 KiB blocks";

  HRESULT hr = S_OK;
  EXPECT_EQ(CreateLoadedSource(m_dir.File(L"clip.ves "), &hr), nullptr);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), hr);
}

}  // namespace
