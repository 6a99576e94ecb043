// The growing-file reader: opening, block results with and without the end-of-writing signal,
// waits ended by the signal, the wake or the time-out, several readers on one slot, non-ASCII
// names, a writer that shares reading only, and offsets past 4 GiB.
#include "core/GrowingFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "TestHResult.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr DWORD SHORT_WAIT_MS = 10;
constexpr auto PROMPT_BOUND = std::chrono::seconds(5);  // far below the 30 s wait

using Clock = std::chrono::steady_clock;

struct ReadResult {
  HRESULT hr;
  DWORD cb;
};

// A reader attached to a file it opened with OpenSourceFile.
void OpenAndAttach(CGrowingFileReader& reader, const std::wstring& path, LONGLONG llStart = 0) {
  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  reader.Attach(hFile, llStart);
}

// Reads until the first result that is not S_OK; the bytes of every block are appended to *pData.
std::vector<ReadResult> Drain(CGrowingFileReader& reader, DWORD block, Bytes* pData) {
  std::vector<ReadResult> results;
  Bytes buffer(block + 1u);
  for (int i = 0; i < 100000; ++i) {
    DWORD cb = 0xDEADu;
    const HRESULT hr = reader.ReadBlock(buffer.data(), block, &cb);
    results.push_back({hr, cb});
    if (hr != S_OK) break;
    pData->insert(pData->end(), buffer.begin(), buffer.begin() + cb);
  }
  return results;
}

ReadResult ReadOnce(CGrowingFileReader& reader, DWORD block, Bytes* pData) {
  Bytes buffer(block + 1u);
  DWORD cb = 0xDEADu;
  const HRESULT hr = reader.ReadBlock(buffer.data(), block, &cb);
  if (hr == S_OK) pData->insert(pData->end(), buffer.begin(), buffer.begin() + cb);
  return {hr, cb};
}

// The results a drain of a finished file of cbFile bytes read in blocks of `block` must give.
std::vector<ReadResult> ExpectedFinishedDrain(size_t cbFile, DWORD block) {
  std::vector<ReadResult> results(cbFile / block, ReadResult{S_OK, block});
  if (cbFile % block) results.push_back({S_OK, static_cast<DWORD>(cbFile % block)});
  results.push_back({READ_END_OF_STREAM, 0});
  return results;
}

void ExpectResults(const std::vector<ReadResult>& actual, const std::vector<ReadResult>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].hr, expected[i].hr);
    EXPECT_EQ(actual[i].cb, expected[i].cb);
  }
}

class GrowingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.IsValid());
    g_hWriteDoneEvent.Clear();
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  }
  void TearDown() override { g_hWriteDoneEvent.Clear(); }

  // A file of cb pattern bytes.
  std::wstring MakeFile(const wchar_t* name, size_t cb, Bytes* pContent = nullptr) {
    const std::wstring path = m_folder.File(name);
    const Bytes content = PatternBytes(cb, static_cast<unsigned>(cb));
    EXPECT_TRUE(WriteFileBytes(path, content));
    if (pContent) *pContent = content;
    return path;
  }

  CTempFolder m_folder;
};

// --- OpenSourceFile ------------------------------------------------------------------------------

TEST_F(GrowingFileTest, OpenSourceFileResults) {
  const std::wstring existing = MakeFile(L"present.ves", 10);
  const std::wstring folder = m_folder.Folder(L"sub.ves");
  const std::wstring missing = m_folder.File(L"absent.ves");
  const std::wstring missingFolder = m_folder.File(L"nowhere/absent.ves");
  struct Case {
    const char* name;
    const wchar_t* path;
    bool passHandle;
    HRESULT expected;
  } cases[] = {
      {"existing file", existing.c_str(), true, S_OK},
      {"null handle pointer", existing.c_str(), false, E_POINTER},
      {"null path", nullptr, true, E_SOURCE_FAILED},
      {"missing file", missing.c_str(), true, static_cast<HRESULT>(0x80070002)},
      {"missing folder", missingFolder.c_str(), true, static_cast<HRESULT>(0x80070003)},
      {"folder", folder.c_str(), true, static_cast<HRESULT>(0x80070005)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE garbage = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5A5A));
    HANDLE hFile = garbage;
    EXPECT_EQ(OpenSourceFile(c.path, c.passHandle ? &hFile : nullptr), c.expected);
    if (c.expected == S_OK) {
      EXPECT_NE(hFile, garbage);
      EXPECT_NE(hFile, INVALID_HANDLE_VALUE);
      CloseHandle(hFile);
    } else {
      EXPECT_EQ(hFile, garbage);  // a failed open stores nothing
    }
  }
}

// Characters that a lossy narrow conversion would turn into the same, or into separators; each
// file holds its own name's index, so opening the wrong one shows.
TEST_F(GrowingFileTest, OpensNonAsciiNamesExactly) {
  const wchar_t* names[] = {
      L"\u043a\u043b\u0438\u043f.ves",    // Cyrillic
      L"\u043a\u043b\u043e\u043f.ves",    // Cyrillic, one letter different
      L"\u7247\u6bb5.ves",                // CJK
      L"\u7247\u6bb6.ves",                // CJK, one character different
      L"a\uff0fb.ves",                    // fullwidth solidus, not a separator
      L"\u00e9t\u00e9 \u0394\u03b5.aes",  // Latin-1 and Greek
      L"clip\U0001F3AC.ves",              // outside the BMP
  };
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    ASSERT_TRUE(WriteFileBytes(m_folder.File(names[i]), Bytes(1, static_cast<BYTE>(i))));
  }
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    SCOPED_TRACE(i);
    HANDLE hFile = nullptr;
    ASSERT_HR(S_OK, OpenSourceFile(m_folder.File(names[i]).c_str(), &hFile));
    BYTE b = 0xFF;
    DWORD cb = 0;
    EXPECT_TRUE(ReadFile(hFile, &b, 1, &cb, nullptr));
    EXPECT_EQ(cb, 1u);
    EXPECT_EQ(b, static_cast<BYTE>(i));
    CloseHandle(hFile);
  }
}

// A writer that shares reading only admits readers that ask for nothing more than reading.
TEST_F(GrowingFileTest, OpensWhileWriterSharesReadingOnly) {
  const std::wstring path = m_folder.File(L"exclusive.ves");
  const HANDLE hWriter = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hWriter, INVALID_HANDLE_VALUE);
  // The writer's share mode is really enforced: a read-write open is refused.
  const HANDLE hReadWrite =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(hReadWrite, INVALID_HANDLE_VALUE);
  if (hReadWrite != INVALID_HANDLE_VALUE) CloseHandle(hReadWrite);

  HANDLE hFile = nullptr;
  EXPECT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  if (hFile) CloseHandle(hFile);
  CloseHandle(hWriter);
}

// --- ReadBlock: finished and unfinished files ----------------------------------------------------

struct BlockCase {
  const char* name;
  size_t cbFile;
  DWORD block;
};
const BlockCase kBlockCases[] = {
    {"empty file", 0, 16},  {"exact multiple of the block", 48, 16},
    {"short tail", 50, 16}, {"tail one byte short of a block", 47, 16},
    {"only a tail", 5, 16}, {"one-byte blocks", 3, 1},
};

// Signalled before the first read: every block, then the tail, then the end, without waiting.
TEST_F(GrowingFileTest, SignalledBeforeReadingDeliversEverythingThenEnds) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.name);
    Bytes content;
    const std::wstring path = MakeFile(L"done.ves", c.cbFile, &content);
    g_hWriteDoneEvent.Signal();
    CGrowingFileReader reader;  // the full 30 s wait: a wait would show as READ_TIMED_OUT
    OpenAndAttach(reader, path);
    Bytes data;
    ExpectResults(Drain(reader, c.block, &data), ExpectedFinishedDrain(c.cbFile, c.block));
    EXPECT_EQ(data, content);
    EXPECT_EQ(reader.ReadOffset(), static_cast<LONGLONG>(c.cbFile));
    EXPECT_TRUE(reader.WriteDone());
    EXPECT_FALSE(reader.IsOpen());
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());  // a fresh, unset event for the next case
  }
}

// Never signalled: whole blocks only, then time-outs with the offset unchanged; the tail is held
// back until the signal, and a block completed by the writer is delivered at the next call.
TEST_F(GrowingFileTest, UnsignalledShortReadTimesOutUntilTheSignal) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.name);
    Bytes content;
    const std::wstring path = MakeFile(L"growing.ves", c.cbFile, &content);
    CGrowingFileReader reader;
    reader.SetWaitMilliseconds(SHORT_WAIT_MS);
    OpenAndAttach(reader, path);
    Bytes data;
    std::vector<ReadResult> expected(c.cbFile / c.block, ReadResult{S_OK, c.block});
    expected.push_back({READ_TIMED_OUT, 0});
    ExpectResults(Drain(reader, c.block, &data), expected);
    const LONGLONG llWhole = static_cast<LONGLONG>(c.cbFile / c.block * c.block);
    EXPECT_EQ(reader.ReadOffset(), llWhole);
    ExpectResults(Drain(reader, c.block, &data), {{READ_TIMED_OUT, 0}});
    EXPECT_EQ(reader.ReadOffset(), llWhole);
    EXPECT_FALSE(reader.WriteDone());

    // The writer completes the pending block: it comes as a whole block.
    const size_t cbMissing = c.block - c.cbFile % c.block;
    const Bytes more = PatternBytes(cbMissing, 99);
    ASSERT_TRUE(AppendFileBytes(path, more));
    content.insert(content.end(), more.begin(), more.end());
    ExpectResults(Drain(reader, c.block, &data), {{S_OK, c.block}, {READ_TIMED_OUT, 0}});

    g_hWriteDoneEvent.Signal();
    ExpectResults(Drain(reader, c.block, &data), {{READ_END_OF_STREAM, 0}});
    EXPECT_EQ(data, content);
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  }
}

TEST_F(GrowingFileTest, SignalDuringTheWaitReleasesItAndTheTailFollows) {
  Bytes content;
  const std::wstring path = MakeFile(L"tail.ves", 50, &content);
  CGrowingFileReader reader;
  OpenAndAttach(reader, path);
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_hWriteDoneEvent.Signal();
  });
  const Clock::time_point start = Clock::now();
  Bytes data;
  const std::vector<ReadResult> results = Drain(reader, 16, &data);
  const Clock::duration elapsed = Clock::now() - start;
  signaller.join();
  ExpectResults(results, ExpectedFinishedDrain(50, 16));
  EXPECT_EQ(data, content);
  EXPECT_LT(elapsed, PROMPT_BOUND);
}

// What the writer appends during the wait that the signal ends is delivered, whole blocks first,
// then the last, shorter block.
TEST_F(GrowingFileTest, DataAppendedDuringTheEndingWaitIsDelivered) {
  Bytes content;
  const std::wstring path = MakeFile(L"late.ves", 24, &content);
  const Bytes more = PatternBytes(45, 7);
  CGrowingFileReader reader;
  OpenAndAttach(reader, path);
  Bytes data;
  ExpectResults({ReadOnce(reader, 16, &data)}, {{S_OK, 16}});

  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(AppendFileBytes(path, more));
    g_hWriteDoneEvent.Signal();
  });
  const std::vector<ReadResult> results = Drain(reader, 16, &data);
  writer.join();
  content.insert(content.end(), more.begin(), more.end());
  ExpectResults(results, {{S_OK, 16}, {S_OK, 16}, {S_OK, 16}, {S_OK, 5}, {READ_END_OF_STREAM, 0}});
  EXPECT_EQ(data, content);
}

TEST_F(GrowingFileTest, AfterTheEndEveryCallFailsAndLeavesTheSlotAlone) {
  const std::wstring path = MakeFile(L"end.ves", 16);
  g_hWriteDoneEvent.Signal();
  CGrowingFileReader reader;
  OpenAndAttach(reader, path);
  Bytes data;
  ExpectResults(Drain(reader, 16, &data), ExpectedFinishedDrain(16, 16));
  for (int i = 0; i < 2; ++i) {
    BYTE buffer[16];
    DWORD cb = 0xDEADu;
    EXPECT_HR(E_SOURCE_FAILED, reader.ReadBlock(buffer, sizeof(buffer), &cb));
    EXPECT_EQ(cb, 0u);
  }
  EXPECT_EQ(reader.ReadOffset(), 16);
  const CWriteDoneHold slot = g_hWriteDoneEvent.Acquire();
  EXPECT_FALSE(slot.IsEmpty());
  EXPECT_TRUE(slot.IsSet());
}

TEST_F(GrowingFileTest, ArgumentAndStateChecks) {
  const std::wstring path = MakeFile(L"args.ves", 32);
  BYTE buffer[16];
  struct Case {
    const char* name;
    bool attach;
    bool passBuffer;
    DWORD length;
    bool passCount;
    HRESULT expected;
  } cases[] = {
      {"never attached", false, true, 16, true, E_SOURCE_FAILED},
      {"null count", true, true, 16, false, E_POINTER},
      {"null buffer", true, false, 16, true, E_POINTER},
      {"zero length", true, false, 0, true, S_OK},
      {"whole block", true, true, 16, true, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGrowingFileReader reader;
    if (c.attach) OpenAndAttach(reader, path);
    DWORD cb = 0xDEADu;
    EXPECT_EQ(
        reader.ReadBlock(c.passBuffer ? buffer : nullptr, c.length, c.passCount ? &cb : nullptr),
        c.expected);
    if (c.passCount) {
      EXPECT_EQ(cb, c.expected == S_OK ? c.length : 0u);
    }
    EXPECT_EQ(reader.ReadOffset(), c.expected == S_OK ? static_cast<LONGLONG>(c.length) : 0);
  }
}

TEST_F(GrowingFileTest, AttachOfNoFileAndCloseAreSafe) {
  for (HANDLE hNone : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    CGrowingFileReader reader;
    reader.Attach(hNone);
    EXPECT_FALSE(reader.IsOpen());
    BYTE buffer[4];
    DWORD cb = 0;
    EXPECT_HR(E_SOURCE_FAILED, reader.ReadBlock(buffer, sizeof(buffer), &cb));
  }
  CGrowingFileReader reader;
  OpenAndAttach(reader, MakeFile(L"close.ves", 8));
  EXPECT_TRUE(reader.IsOpen());
  reader.Close();
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  BYTE buffer[4];
  DWORD cb = 0;
  EXPECT_HR(E_SOURCE_FAILED, reader.ReadBlock(buffer, sizeof(buffer), &cb));
}

// Reading at an offset past the end, or through a handle that cannot read, is a short read.
TEST_F(GrowingFileTest, ShortReadsFromAnOffsetPastTheEndOrAFailingRead) {
  const std::wstring path = MakeFile(L"short.ves", 8);
  struct Case {
    const char* name;
    DWORD dwAccess;
    LONGLONG llStart;
  } cases[] = {
      {"offset past the end", GENERIC_READ, 100},
      {"read fails", GENERIC_WRITE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    const HANDLE hFile = CreateFileW(path.c_str(), c.dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    CGrowingFileReader reader;
    reader.SetWaitMilliseconds(SHORT_WAIT_MS);
    reader.Attach(hFile, c.llStart);
    Bytes data;
    ExpectResults(Drain(reader, 4, &data), {{READ_TIMED_OUT, 0}});
    g_hWriteDoneEvent.Signal();
    ExpectResults(Drain(reader, 4, &data), {{READ_END_OF_STREAM, 0}});
    EXPECT_EQ(reader.ReadOffset(), c.llStart);
  }
}

// --- the wake ------------------------------------------------------------------------------------

TEST_F(GrowingFileTest, WakeEndsAWaitPromptlyWithTheOffsetUnchanged) {
  CGrowingFileReader reader;  // the full 30 s wait
  OpenAndAttach(reader, MakeFile(L"wake.ves", 20));
  BYTE buffer[16];
  DWORD cb = 0;
  ASSERT_HR(S_OK, reader.ReadBlock(buffer, sizeof(buffer), &cb));
  std::thread waker([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.Wake();
  });
  const Clock::time_point start = Clock::now();
  const HRESULT hr = reader.ReadBlock(buffer, sizeof(buffer), &cb);
  const Clock::duration elapsed = Clock::now() - start;
  waker.join();
  EXPECT_HR(READ_TIMED_OUT, hr);
  EXPECT_EQ(cb, 0u);
  EXPECT_LT(elapsed, PROMPT_BOUND);
  EXPECT_EQ(reader.ReadOffset(), 16);
  EXPECT_FALSE(reader.WriteDone());
  EXPECT_TRUE(reader.IsOpen());
}

// The wake stays set until cleared; it ends waits only, and wins over a signal that is also set.
TEST_F(GrowingFileTest, WakeStaysSetUntilClearedAndAffectsOnlyWaits) {
  Bytes content;
  CGrowingFileReader reader;
  OpenAndAttach(reader, MakeFile(L"wake2.ves", 40, &content));
  reader.Wake();
  g_hWriteDoneEvent.Signal();
  Bytes data;
  const Clock::time_point start = Clock::now();
  ExpectResults(Drain(reader, 16, &data), {{S_OK, 16}, {S_OK, 16}, {READ_TIMED_OUT, 0}});
  ExpectResults(Drain(reader, 16, &data), {{READ_TIMED_OUT, 0}});
  EXPECT_LT(Clock::now() - start, PROMPT_BOUND);
  reader.ClearWake();
  ExpectResults(Drain(reader, 16, &data), {{S_OK, 8}, {READ_END_OF_STREAM, 0}});
  EXPECT_EQ(data, content);
}

// --- readers and the slot ------------------------------------------------------------------------

// With no event anywhere the reader waits the time-out (on its wake event), never spins.
TEST_F(GrowingFileTest, NoEventAtAllTimesOutAndStaysWakeable) {
  g_hWriteDoneEvent.Clear();
  CGrowingFileReader reader;
  OpenAndAttach(reader, MakeFile(L"noevent.ves", 4));
  reader.SetWaitMilliseconds(SHORT_WAIT_MS);
  BYTE buffer[16];
  DWORD cb = 0;
  EXPECT_EQ(reader.ReadBlock(buffer, sizeof(buffer), &cb), READ_TIMED_OUT);
  g_hWriteDoneEvent.Signal();  // an empty slot: the signal is lost
  EXPECT_EQ(reader.ReadBlock(buffer, sizeof(buffer), &cb), READ_TIMED_OUT);

  reader.SetWaitMilliseconds(CGrowingFileReader::DEFAULT_WAIT_MILLISECONDS);
  std::thread waker([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.Wake();
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(reader.ReadBlock(buffer, sizeof(buffer), &cb), READ_TIMED_OUT);
  EXPECT_LT(Clock::now() - start, PROMPT_BOUND);
  waker.join();
}

// A reader waits on the slot's newest event, so a Load after it was attached still ends it.
TEST_F(GrowingFileTest, ReaderFollowsTheNewestEventInTheSlot) {
  CGrowingFileReader reader;
  OpenAndAttach(reader, MakeFile(L"newest.ves", 4));
  g_hWriteDoneEvent.Clear();
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  g_hWriteDoneEvent.Signal();
  Bytes data;
  ExpectResults(Drain(reader, 16, &data), {{S_OK, 4}, {READ_END_OF_STREAM, 0}});
}

// A reader attached with its own event waits on it and on the slot's newest: either ends the
// wait, whatever the slot held in between (emptied, or a newer Load's unset event).
TEST_F(GrowingFileTest, ReaderEndsOnItsOwnEventOrTheSlotsNewest) {
  struct Case {
    const char* name;
    bool bRefill;      // a newer Load fills the slot again after it was emptied
    bool bSetOwn;      // the reader's filter signals: its own event is set
    bool bSignalSlot;  // a signal through the slot
    bool bEnds;
  } const cases[] = {
      {"own set, slot emptied", false, true, false, true},
      {"own set, a newer unset event in the slot", true, true, false, true},
      {"the slot's newest set", true, false, true, true},
      {"a signal on the emptied slot", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWriteDoneHold own;
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create(&own));
    HANDLE hFile = nullptr;
    ASSERT_HR(S_OK, OpenSourceFile(MakeFile(L"own.ves", 4).c_str(), &hFile));
    CGrowingFileReader reader;
    reader.SetWaitMilliseconds(SHORT_WAIT_MS);
    reader.Attach(hFile, 0, nullptr, own.Share());
    g_hWriteDoneEvent.Clear();
    if (c.bRefill) {
      ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    }
    if (c.bSetOwn) own.Set();
    if (c.bSignalSlot) g_hWriteDoneEvent.Signal();
    Bytes data;
    if (c.bEnds) {
      ExpectResults(Drain(reader, 16, &data), {{S_OK, 4}, {READ_END_OF_STREAM, 0}});
    } else {
      ExpectResults(Drain(reader, 16, &data), {{READ_TIMED_OUT, 0}});
    }
  }
}

// A block whose delivery was cut short is read again: a whole block, the last shorter one (then
// the end), and nothing after a result that was no block.
TEST_F(GrowingFileTest, RereadLastBlockReadsTheSameBytesAgain) {
  Bytes content;
  const std::wstring path = MakeFile(L"again.ves", 40, &content);
  g_hWriteDoneEvent.Signal();
  CGrowingFileReader reader;
  OpenAndAttach(reader, path);
  Bytes data;
  ExpectResults({ReadOnce(reader, 16, &data)}, {{S_OK, 16}});
  reader.RereadLastBlock();
  reader.RereadLastBlock();  // once per block
  EXPECT_EQ(reader.ReadOffset(), 0);
  data.clear();
  ExpectResults(
      {ReadOnce(reader, 16, &data), ReadOnce(reader, 16, &data), ReadOnce(reader, 16, &data)},
      {{S_OK, 16}, {S_OK, 16}, {S_OK, 8}});
  reader.RereadLastBlock();
  EXPECT_EQ(reader.ReadOffset(), 32);
  EXPECT_FALSE(reader.Ended());
  ExpectResults(Drain(reader, 16, &data), {{S_OK, 8}, {READ_END_OF_STREAM, 0}});
  EXPECT_TRUE(reader.Ended());
  Bytes expected(content.begin(), content.end());
  expected.insert(expected.end(), content.begin() + 32, content.end());
  EXPECT_EQ(data, expected);
  reader.RereadLastBlock();
  EXPECT_EQ(reader.ReadOffset(), 40) << "no block after the end";
}

// A reader whose event the slot no longer holds still ends on it, once it is set.
TEST_F(GrowingFileTest, ReaderEndsOnItsHeldEventAfterTheSlotWasEmptied) {
  CGrowingFileReader first;
  CGrowingFileReader second;
  OpenAndAttach(first, MakeFile(L"first.ves", 20));
  OpenAndAttach(second, MakeFile(L"second.ves", 20));
  g_hWriteDoneEvent.Signal();
  Bytes data;
  ExpectResults(Drain(first, 16, &data), ExpectedFinishedDrain(20, 16));
  g_hWriteDoneEvent.Clear();
  data.clear();
  ExpectResults(Drain(second, 16, &data), ExpectedFinishedDrain(20, 16));
}

// An emptied slot that is then signalled does not reach the event a reader holds.
TEST_F(GrowingFileTest, SignalAfterTheSlotWasEmptiedDoesNotReachHeldEvents) {
  CGrowingFileReader reader;
  reader.SetWaitMilliseconds(SHORT_WAIT_MS);
  OpenAndAttach(reader, MakeFile(L"orphan.ves", 4));
  g_hWriteDoneEvent.Clear();
  g_hWriteDoneEvent.Signal();
  BYTE buffer[16];
  DWORD cb = 0;
  EXPECT_EQ(reader.ReadBlock(buffer, sizeof(buffer), &cb), READ_TIMED_OUT);
  EXPECT_FALSE(reader.WriteDone());
}

TEST_F(GrowingFileTest, OneSignalReleasesEveryWaitingReader) {
  constexpr int READERS = 3;
  std::vector<Bytes> contents(READERS);
  std::vector<std::wstring> paths;
  for (int i = 0; i < READERS; ++i) {
    const std::wstring name = L"shared" + std::to_wstring(i) + L".ves";
    paths.push_back(MakeFile(name.c_str(), 30 + 7 * static_cast<size_t>(i), &contents[i]));
  }
  std::vector<CGrowingFileReader> readers(READERS);
  for (int i = 0; i < READERS; ++i) OpenAndAttach(readers[i], paths[i]);

  std::vector<std::vector<ReadResult>> results(READERS);
  std::vector<Bytes> data(READERS);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < READERS; ++i) {
    threads.emplace_back([&, i] { results[i] = Drain(readers[i], 16, &data[i]); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_hWriteDoneEvent.Signal();
  for (std::thread& t : threads) t.join();
  EXPECT_LT(Clock::now() - start, PROMPT_BOUND);
  for (int i = 0; i < READERS; ++i) {
    SCOPED_TRACE(i);
    ExpectResults(results[i], ExpectedFinishedDrain(contents[i].size(), 16));
    EXPECT_EQ(data[i], contents[i]);
  }
}

// --- offsets past 4 GiB --------------------------------------------------------------------------

TEST_F(GrowingFileTest, ReadsAcrossTheFourGibibyteBoundary) {
  constexpr LONGLONG FOUR_GIB = 0x100000000LL;
  const std::wstring path = m_folder.File(L"big.ves");
  const Bytes head = {'H', 'E', 'A', 'D', 'H', 'E', 'A', 'D'};
  ASSERT_TRUE(WriteFileBytes(path, head));
  {
    const HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    LARGE_INTEGER liAt;
    liAt.QuadPart = FOUR_GIB - 8;
    const char marker[] = "LOWLOWLOHIGHHIGH";
    DWORD cbWritten = 0;
    const bool ok = SetFilePointerEx(hFile, liAt, nullptr, FILE_BEGIN) &&
                    WriteFile(hFile, marker, 16, &cbWritten, nullptr) && cbWritten == 16;
    CloseHandle(hFile);
    if (!ok) GTEST_SKIP() << "the file system refuses a sparse file past 4 GiB";
  }
  g_hWriteDoneEvent.Signal();
  struct Case {
    LONGLONG llStart;
    DWORD block;
    const char* expected;  // the blocks in order, concatenated
  } cases[] = {
      {FOUR_GIB - 8, 8, "LOWLOWLOHIGHHIGH"},  // a block ending at, then one starting at 4 GiB
      {FOUR_GIB - 4, 8, "OWLOHIGHHIGH"},      // a block straddling it, then the tail
      {FOUR_GIB, 16, "HIGHHIGH"},             // only the tail past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.llStart);
    CGrowingFileReader reader;
    OpenAndAttach(reader, path, c.llStart);
    Bytes data;
    const std::vector<ReadResult> results = Drain(reader, c.block, &data);
    EXPECT_EQ(results.back().hr, READ_END_OF_STREAM);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.expected);
    EXPECT_EQ(reader.ReadOffset(), FOUR_GIB + 8);
  }
  CGrowingFileReader reader;
  OpenAndAttach(reader, path);
  BYTE buffer[8];
  DWORD cb = 0;
  ASSERT_HR(S_OK, reader.ReadBlock(buffer, sizeof(buffer), &cb));
  EXPECT_EQ(Bytes(buffer, buffer + cb), head);
}

// --- the real wait -------------------------------------------------------------------------------

TEST_F(GrowingFileTest, SlowFullWaitTimesOutAfterThirtySeconds) {
  CGrowingFileReader reader;
  OpenAndAttach(reader, MakeFile(L"slow.ves", 4));
  BYTE buffer[16];
  DWORD cb = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(reader.ReadBlock(buffer, sizeof(buffer), &cb), READ_TIMED_OUT);
  const Clock::duration elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(29500));
  EXPECT_LT(elapsed, std::chrono::seconds(90));
  EXPECT_EQ(reader.ReadOffset(), 0);
}

}  // namespace
