// The growing-file reader's follow options, driven directly: growth ends a wait with a whole
// block or, with partial blocks, with the bytes that are there; bytes come exactly once and in
// order across uneven appends; the signal, the wake and the time-out still end a follow wait;
// the time-out bounds all waits of one read; and without the options, data appended during a
// wait stays unread until the wait ends. Each case runs with the file's path (the system's
// change notifications where the platform has them) and without it (the size is polled).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FollowSupport.h"
#include "TestFiles.h"
#include "core/GrowingFile.h"
#include "core/WriteDoneEvent.h"
#include "TestHResult.h"

namespace {

struct WatchCase {
  const char* name;
  bool bPath;
};
const WatchCase kWatches[] = {{"with the path", true}, {"without a path", false}};

class FollowReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.IsValid()); }
  void TearDown() override { g_hWriteDoneEvent.Clear(); }

  // A fresh end-of-writing event, a file holding the first cbInitial bytes of `source`, and the
  // reader attached to it with the options given.
  void Start(CGrowingFileReader& reader, const std::wstring& name, const std::vector<BYTE>& source,
             size_t cbInitial, bool bPath, bool bWake, bool bPartial) {
    g_hWriteDoneEvent.Clear();
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    m_path = m_dir.File(name);
    ASSERT_TRUE(WriteFileBytes(m_path, source.data(), cbInitial));
    HANDLE hFile = nullptr;
    ASSERT_HR(S_OK, OpenSourceFile(m_path.c_str(), &hFile));
    reader.Attach(hFile, 0, bPath ? m_path.c_str() : nullptr);
    reader.SetFollow(bWake, bPartial);
  }

  bool Append(const std::vector<BYTE>& source, size_t from, size_t to) {
    return AppendFileBytes(m_path, source.data() + from, to - from);
  }

  // Reads blocks until a result other than S_OK; appends their bytes to *pData and returns the
  // sizes read, then the final status as a size of 0.
  static std::vector<DWORD> Drain(CGrowingFileReader& reader, DWORD block, std::vector<BYTE>* pData,
                                  HRESULT* phrLast) {
    std::vector<DWORD> sizes;
    std::vector<BYTE> buffer(block);
    for (;;) {
      DWORD cb = 0;
      *phrLast = reader.ReadBlock(buffer.data(), block, &cb);
      if (*phrLast != S_OK) return sizes;
      sizes.push_back(cb);
      pData->insert(pData->end(), buffer.begin(), buffer.begin() + cb);
    }
  }

  CTempFolder m_dir;
  std::wstring m_path;
};

// Wake on growth alone: appends short of a block leave the wait on; the append that completes
// the block ends it at once (not after the 30 s wait) with the whole block. One observer call.
TEST_F(FollowReaderTest, GrowthToAWholeBlockEndsTheWait) {
  const std::vector<BYTE> source = NumberedBytes(1100);
  for (const WatchCase& w : kWatches) {
    SCOPED_TRACE(w.name);
    CGrowingFileReader reader;
    CWaitRecorder recorder;
    Start(reader, L"whole.ves", source, 300, w.bPath, true, false);
    reader.SetWaitObserver(&recorder);
    {
      CBackgroundRead read(reader, 1000);
      ASSERT_TRUE(recorder.WaitForCalls(1, kPrompt));
      ASSERT_TRUE(Append(source, 300, 500));
      EXPECT_FALSE(read.WaitDone(kQuiet));
      ASSERT_TRUE(Append(source, 500, 1100));
      ASSERT_TRUE(read.WaitDone(kPrompt));
      EXPECT_HR(S_OK, read.Result());
      EXPECT_EQ(read.Bytes(), Slice(source, 0, 1000));
    }
    EXPECT_EQ(recorder.Offsets(), std::vector<LONGLONG>{0});
    EXPECT_EQ(reader.ReadOffset(), 1000);
    g_hWriteDoneEvent.Signal();
    std::vector<BYTE> tail;
    HRESULT hrLast = S_OK;
    EXPECT_EQ(Drain(reader, 1000, &tail, &hrLast), std::vector<DWORD>{100});
    EXPECT_HR(READ_END_OF_STREAM, hrLast);
    EXPECT_EQ(tail, Slice(source, 1000, 1100));
  }
}

// Partial blocks: bytes there are returned at once without a wait; a read that finds none waits
// and returns what the next append brought, at once.
TEST_F(FollowReaderTest, PartialBlocksReturnWhatIsThere) {
  const std::vector<BYTE> source = NumberedBytes(1200);
  for (const WatchCase& w : kWatches) {
    SCOPED_TRACE(w.name);
    CGrowingFileReader reader;
    CWaitRecorder recorder;
    Start(reader, L"partial.ves", source, 300, w.bPath, true, true);
    reader.SetWaitObserver(&recorder);
    EXPECT_TRUE(reader.DeliversPartialBlocks());
    std::vector<BYTE> data;
    std::vector<BYTE> buffer(1000);
    DWORD cb = 0;
    ASSERT_HR(S_OK, reader.ReadBlock(buffer.data(), 1000, &cb));
    EXPECT_EQ(cb, 300u);
    data.insert(data.end(), buffer.begin(), buffer.begin() + cb);
    EXPECT_TRUE(recorder.Offsets().empty());

    // Appends inside one page, so a read cannot see half of one.
    const size_t kSteps[][2] = {{300, 500}, {500, 1200}};
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      CBackgroundRead read(reader, 1000);
      ASSERT_TRUE(recorder.WaitForCalls(i + 1, kPrompt));
      ASSERT_TRUE(Append(source, kSteps[i][0], kSteps[i][1]));
      ASSERT_TRUE(read.WaitDone(kPrompt));
      EXPECT_HR(S_OK, read.Result());
      EXPECT_EQ(read.Count(), kSteps[i][1] - kSteps[i][0]);
      const std::vector<BYTE> got = read.Bytes();
      data.insert(data.end(), got.begin(), got.end());
    }
    EXPECT_EQ(recorder.Offsets(), (std::vector<LONGLONG>{300, 500}));
    g_hWriteDoneEvent.Signal();
    HRESULT hrLast = S_OK;
    EXPECT_TRUE(Drain(reader, 1000, &data, &hrLast).empty());
    EXPECT_HR(READ_END_OF_STREAM, hrLast);
    EXPECT_EQ(data, source);
  }
}

// A writer appends uneven chunks while the reader follows; after the signal, the reader has
// returned every byte once, in order; without partial blocks every block but the last is whole.
TEST_F(FollowReaderTest, UnevenAppendsAreReadExactlyOnceInOrder) {
  const std::vector<BYTE> source = NumberedBytes(5 * 65536 + 4321);
  const DWORD kBlock = 65536;
  for (const bool bPartial : {false, true}) {
    for (const WatchCase& w : kWatches) {
      SCOPED_TRACE(std::string(w.name) + (bPartial ? ", partial blocks" : ", whole blocks"));
      CGrowingFileReader reader;
      Start(reader, L"uneven.aes", source, 0, w.bPath, true, bPartial);
      CChunkedWriter writer(m_path, source, 7001);
      writer.Start(1);
      std::thread signaller([&writer] {
        if (writer.Join()) g_hWriteDoneEvent.Signal();
      });
      std::vector<BYTE> data;
      std::vector<DWORD> sizes;
      HRESULT hrLast = S_OK;
      // A pass that ends by time-out or wake returns READ_TIMED_OUT; the read goes on.
      do {
        const std::vector<DWORD> more = Drain(reader, kBlock, &data, &hrLast);
        sizes.insert(sizes.end(), more.begin(), more.end());
      } while (hrLast == READ_TIMED_OUT);
      signaller.join();
      EXPECT_HR(READ_END_OF_STREAM, hrLast);
      EXPECT_EQ(data, source);
      ASSERT_FALSE(sizes.empty());
      for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(sizes[i], 0u);
        if (!bPartial && i + 1 < sizes.size()) {
          EXPECT_EQ(sizes[i], kBlock);
        }
      }
    }
  }
}

// A follow wait still ends at once on the end-of-writing signal and on the wake, and after the
// wait time; the offset stays where the wait began.
TEST_F(FollowReaderTest, SignalWakeAndTimeOutStillEndAFollowWait) {
  enum class End { Signal, Wake, TimeOut };
  struct Case {
    const char* name;
    End end;
    bool bPartial;
    HRESULT hrExpected;
  };
  const Case cases[] = {
      {"signal, whole blocks", End::Signal, false, READ_END_OF_STREAM},
      {"signal, partial blocks", End::Signal, true, READ_END_OF_STREAM},
      {"wake, whole blocks", End::Wake, false, READ_TIMED_OUT},
      {"wake, partial blocks", End::Wake, true, READ_TIMED_OUT},
      {"time-out, whole blocks", End::TimeOut, false, READ_TIMED_OUT},
      {"time-out, partial blocks", End::TimeOut, true, READ_TIMED_OUT},
  };
  const std::vector<BYTE> source = NumberedBytes(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGrowingFileReader reader;
    CWaitRecorder recorder;
    Start(reader, L"ends.ves", source, 1000, true, true, c.bPartial);
    reader.SetWaitObserver(&recorder);
    if (c.end == End::TimeOut) reader.SetWaitMilliseconds(200);
    std::vector<BYTE> buffer(1000);
    DWORD cb = 0;
    ASSERT_HR(S_OK, reader.ReadBlock(buffer.data(), 1000, &cb));
    ASSERT_EQ(cb, 1000u);
    {
      CBackgroundRead read(reader, 1000);
      ASSERT_TRUE(recorder.WaitForCalls(1, kPrompt));
      if (c.end == End::Signal) g_hWriteDoneEvent.Signal();
      if (c.end == End::Wake) reader.Wake();
      ASSERT_TRUE(read.WaitDone(kPrompt));
      EXPECT_HR(c.hrExpected, read.Result());
      EXPECT_EQ(read.Count(), 0u);
    }
    EXPECT_EQ(reader.ReadOffset(), 1000);
    EXPECT_EQ(reader.IsOpen(), c.hrExpected != READ_END_OF_STREAM);
  }
}

// Growth that never completes a block does not stretch the wait: the read times out after its
// wait time although the file keeps growing.
TEST_F(FollowReaderTest, TheWaitTimeBoundsAllWaitsOfOneRead) {
  const std::vector<BYTE> source = NumberedBytes(100000);
  CGrowingFileReader reader;
  Start(reader, L"bound.ves", source, 0, true, true, false);
  reader.SetWaitMilliseconds(400);
  std::atomic<bool> bStop(false);
  std::atomic<bool> bStoppedByTest(false);
  std::thread writer([&] {
    // Ten bytes every 10 ms for at most 10 s: far short of the 100000-byte block.
    for (size_t at = 0; at + 10 <= 10000; at += 10) {
      if (bStop) {
        bStoppedByTest = true;
        return;
      }
      Append(source, at, at + 10);
      Sleep(10);
    }
  });
  std::vector<BYTE> buffer(100000);
  DWORD cb = 0;
  const HRESULT hr = reader.ReadBlock(buffer.data(), 100000, &cb);
  bStop = true;
  writer.join();
  EXPECT_HR(READ_TIMED_OUT, hr);
  EXPECT_TRUE(bStoppedByTest);
  EXPECT_EQ(reader.ReadOffset(), 0);
}

// Without the options (the default) the reader wakes for no growth: a whole block appended
// during the wait is read only when the signal ends it. The observer is told all the same.
TEST_F(FollowReaderTest, WithoutFollowDataAppendedDuringTheWaitWaitsForItsEnd) {
  const std::vector<BYTE> source = NumberedBytes(2000);
  CGrowingFileReader reader;
  CWaitRecorder recorder;
  Start(reader, L"default.ves", source, 1000, true, false, false);
  reader.SetWaitObserver(&recorder);
  EXPECT_FALSE(reader.WakesOnGrowth());
  std::vector<BYTE> buffer(1000);
  DWORD cb = 0;
  ASSERT_HR(S_OK, reader.ReadBlock(buffer.data(), 1000, &cb));
  {
    CBackgroundRead read(reader, 1000);
    ASSERT_TRUE(recorder.WaitForCalls(1, kPrompt));
    ASSERT_TRUE(Append(source, 1000, 2000));
    EXPECT_FALSE(read.WaitDone(kQuiet));
    g_hWriteDoneEvent.Signal();
    ASSERT_TRUE(read.WaitDone(kPrompt));
    EXPECT_HR(S_OK, read.Result());
    EXPECT_EQ(read.Bytes(), Slice(source, 1000, 2000));
  }
  EXPECT_EQ(recorder.Offsets(), std::vector<LONGLONG>{1000});
}

// Partial blocks without wake on growth change nothing: a short read waits as by default.
TEST_F(FollowReaderTest, PartialBlocksNeedWakeOnGrowth) {
  const std::vector<BYTE> source = NumberedBytes(300);
  CGrowingFileReader reader;
  Start(reader, L"alone.ves", source, 300, true, false, true);
  reader.SetWaitMilliseconds(50);
  EXPECT_FALSE(reader.DeliversPartialBlocks());
  std::vector<BYTE> buffer(1000);
  DWORD cb = 0;
  EXPECT_EQ(reader.ReadBlock(buffer.data(), 1000, &cb), READ_TIMED_OUT);
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(reader.ReadOffset(), 0);
}

}  // namespace
