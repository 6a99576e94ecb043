// ZEL_FOLLOW_END_ON_WRITER_CLOSE: the stream ends, without the end-of-writing signal, once the
// reader has caught up and no handle has the file open for writing. The writers: zelwriter in a
// process of its own (one handle; two, the first closing early; one killed; one that reopens the
// file for every chunk) and a thread of this process. Every byte arrives once and EC_COMPLETE
// follows the last close; nothing ends while a writer holds the file; without the flag a close
// ends nothing. With the notifier's events ignored (the test seam standing in for a network
// share), the safety polls keep delivery and the end going. The reader alone: a file nobody
// writes ends at once, one a handle still writes or one without a path does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FollowGraphFixture.h"
#include "TestHResult.h"
#include "WriterProcess.h"
#include "core/GrowingFile.h"
#include "core/StreamStatus.h"
#include "core/WriteDoneEvent.h"
#include "pin/VixMediaStream.h"

namespace {

const size_t kInitial = 1000;  // the bytes in the file when it is loaded
const DWORD kChunk = 7001;

LONGLONG SizeOf(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  size.QuadPart = -1;
  GetFileSizeEx(h, &size);
  CloseHandle(h);
  return size.QuadPart;
}

// True once the condition holds, polled every 5 ms up to dwMilliseconds.
template <class Condition>
bool Eventually(Condition condition, DWORD dwMilliseconds = kPrompt) {
  const ULONGLONG ullEnd = GetTickCount64() + dwMilliseconds;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= ullEnd) return false;
    Sleep(5);
  }
}

// A writer thread of this process: one handle, opened by Open, that appends the bytes in chunks
// and keeps the file open until Close.
class CWriterThread {
 public:
  CWriterThread(const std::wstring& path, const std::vector<BYTE>& bytes)
      : m_path(path), m_bytes(bytes) {}
  ~CWriterThread() {
    if (m_thread.joinable()) m_thread.join();
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  }

  bool Open() {
    m_hFile = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(m_hFile, zero, nullptr, FILE_END) != FALSE;
  }
  // Appends from a thread, one chunk every ms.
  void Start() {
    m_thread = std::thread([this] {
      for (size_t at = 0; at < m_bytes.size(); at += kChunk) {
        const DWORD cb = static_cast<DWORD>(std::min<size_t>(kChunk, m_bytes.size() - at));
        DWORD done = 0;
        if (!WriteFile(m_hFile, m_bytes.data() + at, cb, &done, nullptr) || done != cb) return;
        m_written += cb;
        Sleep(1);
      }
    });
  }
  bool Done() const { return m_written.load() == m_bytes.size(); }
  void Close() {
    if (m_thread.joinable()) m_thread.join();
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
  }

 private:
  const std::wstring m_path;
  const std::vector<BYTE> m_bytes;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  std::atomic<size_t> m_written{0};
  std::thread m_thread;
};

class WriterCloseTest : public FollowGraphTest {
 protected:
  void SetUp() override {
    FollowGraphTest::SetUp();
    ASSERT_TRUE(ReadFileBytes(TestDataPath(L"tone.aes"), &m_source));
    m_rest = m_dir.File(L"rest.aes");
    ASSERT_TRUE(WriteFileBytes(m_rest, Slice(m_source, kInitial, m_source.size())));
    m_gate = m_dir.File(L"gate");
  }
  void TearDown() override {
    CGrowthWatch::IgnoreNotificationsForTesting(false);
    FollowGraphTest::TearDown();
  }

  // Loads the first kInitial bytes with the flags and starts zelwriter appending the rest, with
  // the options given (before the source and target); returns once it has written its first
  // chunk, so its handle is open before the reader can catch up.
  void StartProcess(DWORD dwFlags, const std::vector<std::wstring>& options) {
    Build(Slice(m_source, 0, kInitial), dwFlags);
    std::vector<std::wstring> args = {L"--chunk", std::to_wstring(kChunk), L"--rate", L"2000000"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(m_rest);
    args.push_back(m_path);
    ASSERT_TRUE(m_writer.Start(args));
    ASSERT_TRUE(Eventually([&] { return SizeOf(m_path) > static_cast<LONGLONG>(kInitial); }));
  }

  bool AllWritten() const { return SizeOf(m_path) == static_cast<LONGLONG>(m_source.size()); }
  bool AllDelivered() { return m_pSink->Bytes().size() == m_source.size(); }
  bool OpenGate() { return WriteFileBytes(m_gate, std::vector<BYTE>()); }

  std::vector<BYTE> m_source;
  std::wstring m_rest;
  std::wstring m_gate;
  CWriterProcess m_writer;
};

enum class Writer { Process, TwoHandles, Thread };
struct LastCloseCase {
  const char* name;
  Writer writer;
  DWORD dwFlags;
};
const DWORD kAllFlags = ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE;
const LastCloseCase kLastCloseCases[] = {
    {"ProcessFlagAlone", Writer::Process, ZEL_FOLLOW_END_ON_WRITER_CLOSE},
    {"ProcessEveryFlag", Writer::Process, kAllFlags},
    {"TwoHandlesFlagAlone", Writer::TwoHandles, ZEL_FOLLOW_END_ON_WRITER_CLOSE},
    {"TwoHandlesEveryFlag", Writer::TwoHandles, kAllFlags},
    {"ThreadFlagAlone", Writer::Thread, ZEL_FOLLOW_END_ON_WRITER_CLOSE},
    {"ThreadEveryFlag", Writer::Thread, kAllFlags},
};

void PrintTo(const LastCloseCase& c, std::ostream* os) { *os << c.name; }

class LastWriterClose : public WriterCloseTest,
                        public ::testing::WithParamInterface<LastCloseCase> {};

// The last writer's close ends the stream, whoever the writer is and whatever else is followed;
// while a writer still has the file open (the second of two handles, or a handle that has
// written everything), nothing ends.
TEST_P(LastWriterClose, EndsTheStreamWithEveryByteOnce) {
  const LastCloseCase& c = GetParam();
  std::unique_ptr<CWriterThread> thread;
  if (c.writer == Writer::Thread) {
    Build(Slice(m_source, 0, kInitial), c.dwFlags);
    thread.reset(new CWriterThread(m_path, Slice(m_source, kInitial, m_source.size())));
    ASSERT_TRUE(thread->Open());
  } else {
    std::vector<std::wstring> options = {L"--hold-until", m_gate};
    if (c.writer == Writer::TwoHandles) options.push_back(L"--two-handles");
    StartProcess(c.dwFlags, options);
  }
  ASSERT_HR(S_OK, m_graph.Run());
  if (thread) thread->Start();
  // Without wake on growth the bytes come only at the end; either way the writer holds on.
  if (c.dwFlags & ZEL_FOLLOW_WAKE_ON_GROWTH) {
    ASSERT_TRUE(Eventually([&] { return AllDelivered(); }));
  } else {
    ASSERT_TRUE(Eventually([&] { return thread ? thread->Done() : AllWritten(); }));
  }
  EXPECT_FALSE(AwaitEvent(EC_COMPLETE, 1, kQuiet));
  if (thread) {
    thread->Close();
  } else {
    ASSERT_TRUE(OpenGate());
    EXPECT_EQ(m_writer.Wait(kPrompt), 0);
  }
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), m_source);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
  EXPECT_FALSE(m_pSource->Stream()->Reader().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Writers, LastWriterClose, ::testing::ValuesIn(kLastCloseCases),
                         [](const ::testing::TestParamInfo<LastCloseCase>& param) {
                           return std::string(param.param.name);
                         });

// Without the flag a writer's close changes nothing: the stream waits for the signal.
TEST_F(WriterCloseTest, WithoutTheFlagACloseEndsNothing) {
  StartProcess(ZEL_FOLLOW_ALL, {});
  ASSERT_HR(S_OK, m_graph.Run());
  EXPECT_EQ(m_writer.Wait(kPrompt), 0);
  ASSERT_TRUE(Eventually([&] { return AllDelivered(); }));
  EXPECT_FALSE(AwaitEvent(EC_COMPLETE, 1, kQuiet));
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), m_source);
}

// A writer killed while it holds the file: the system closes its handle, and the stream ends.
TEST_F(WriterCloseTest, AKilledWriterEndsTheStream) {
  StartProcess(ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, {L"--hold-until", m_gate});
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(Eventually([&] { return AllDelivered(); }));
  EXPECT_FALSE(AwaitEvent(EC_COMPLETE, 1, kQuiet));
  m_writer.Kill();
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), m_source);
}

// The documented limit: a writer that opens and closes the file for every chunk ends the
// stream at a close once the reader has caught up. It ends (no hang), with what was there then.
TEST_F(WriterCloseTest, AWriterThatReopensPerChunkEndsTheStreamAtAClose) {
  StartProcess(ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, {L"--reopen-per-chunk"});
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  const std::vector<BYTE> got = m_pSink->Bytes();
  EXPECT_GE(got.size(), kInitial);
  EXPECT_EQ(got, Slice(m_source, 0, got.size()));
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
  EXPECT_EQ(m_writer.Wait(kPrompt), 0);
}

// With the notifier's events ignored, as when a network share never reports another client's
// writes, the safety poll still delivers each append (the reader's own wait is far longer than
// the test), and the writer check's poll still finds the close.
TEST_F(WriterCloseTest, SafetyPollsKeepDeliveryAndTheEndWithoutNotifications) {
  CGrowthWatch::IgnoreNotificationsForTesting(true);
  Build(Slice(m_source, 0, kInitial), ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE);
  m_pSource->Stream()->Reader().SetWaitMilliseconds(3600000);
  HANDLE hWriter = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hWriter, INVALID_HANDLE_VALUE);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(hWriter, zero, nullptr, FILE_END));
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(Eventually([&] { return m_pSink->Bytes().size() == kInitial; }));
  for (size_t at = kInitial; at < m_source.size(); at += 50000) {
    const size_t end = std::min<size_t>(at + 50000, m_source.size());
    SCOPED_TRACE(end);
    DWORD done = 0;
    ASSERT_TRUE(
        WriteFile(hWriter, m_source.data() + at, static_cast<DWORD>(end - at), &done, nullptr));
    ASSERT_TRUE(Eventually([&] { return m_pSink->Bytes().size() == end; }));
  }
  EXPECT_EQ(Count(EC_COMPLETE), 0u);
  CloseHandle(hWriter);
  ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 1));
  EXPECT_EQ(m_pSink->Bytes(), m_source);
}

// The reader alone: caught up on a file that no handle writes, it ends at once (the rest
// delivered first); with a handle of this process writing, the wait runs to its time-out. With
// and without wake on growth.
TEST(WriterCloseReader, EndsAtOnceOnlyWhenNoWriterIsSeen) {
  struct Case {
    const char* name;
    bool bWriter;
    bool bWake;
    HRESULT hrSecond;  // the read after the 300 bytes
  };
  const Case cases[] = {
      {"no writer", false, false, READ_END_OF_STREAM},
      {"no writer, wake on growth", false, true, READ_END_OF_STREAM},
      {"a writer handle", true, false, READ_TIMED_OUT},
      {"a writer handle, wake on growth", true, true, READ_TIMED_OUT},
  };
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::vector<BYTE> bytes = NumberedBytes(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = dir.File(L"reader.ves");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    g_hWriteDoneEvent.Clear();
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    HANDLE hWriter = INVALID_HANDLE_VALUE;
    if (c.bWriter) {
      hWriter = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(hWriter, INVALID_HANDLE_VALUE);
    }
    HANDLE hFile = nullptr;
    ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
    {
      CGrowingFileReader reader;
      reader.Attach(hFile, 0, path.c_str());
      reader.SetFollow(c.bWake, false);
      reader.SetEndOnWriterClose(true);
      reader.SetWaitMilliseconds(300);
      std::vector<BYTE> buffer(1000);
      DWORD cb = 0;
      const HRESULT hrFirst = reader.ReadBlock(buffer.data(), 1000, &cb);
      if (c.hrSecond == READ_END_OF_STREAM) {
        EXPECT_HR(S_OK, hrFirst);
        EXPECT_EQ(cb, 300u);
        EXPECT_EQ(Slice(buffer, 0, cb), bytes);
        EXPECT_HR(READ_END_OF_STREAM, reader.ReadBlock(buffer.data(), 1000, &cb));
      } else {
        EXPECT_HR(READ_TIMED_OUT, hrFirst);
        EXPECT_EQ(reader.ReadOffset(), 0);
        EXPECT_FALSE(reader.WriteDone());
      }
    }
    if (hWriter != INVALID_HANDLE_VALUE) CloseHandle(hWriter);
  }
  g_hWriteDoneEvent.Clear();
}

}  // namespace
