// Seeks that move the reader, checked by the bytes delivered after them against the reference
// entry point: absolute and relative, in media time and in frames, before the first entry
// point, exactly on one, between two, beyond the written end; a GOP header with its sequence
// header delivered first; while running, paused, stopped and waiting for the writer; the
// throttle's coalescing of close requests on the stopwatch's counter seam, and requests close
// together around a Stop that never fail; an open entry GOP delivered with broken_link.
#include "TimeshiftFixture.h"

namespace timeshift {
namespace {

struct SeekCase {
  const char* label;
  const char* stream;
  bool bFrames;
  LONGLONG llPreset;  // an absolute seek first (for the relative ones), or -1
  DWORD dwFlags;
  LONGLONG llValue;
};

const SeekCase kSeekCases[] = {
    {"clip: on an entry point, media time", "clip", false, -1, A, 12 * kPicture25},
    {"clip: between entry points", "clip", false, -1, A, 4567890},
    {"clip: one unit before an entry point", "clip", false, -1, A, 36 * kPicture25 - 1},
    {"clip: frames", "clip", true, -1, A, 100},
    {"clip: relative back", "clip", false, 8 * kSecond, R, -3 * kSecond},
    {"clip: relative frames forward", "clip", true, 24, R, 30},
    {"clip: beyond the written end", "clip", false, -1, A, 1000 * kSecond},
    {"clip: back to 0", "clip", false, 5 * kSecond, A, 0},
    {"oneseq: a GOP after the one sequence header", "oneseq", true, -1, A, 50},
    {"oneseq: the last GOP", "oneseq", false, -1, A, 1000 * kSecond},
    {"leading: before the first entry point", "leading", true, -1, A, 3},
    {"leading: the first sequence header", "leading", true, -1, A, 5},
    {"leading: relative back past the first entry point", "leading", true, 20, R, -15},
    {"tone: media time", "tone", false, -1, A, 5 * kSecond},
    {"tone: frames", "tone", true, -1, A, 100},
    {"tone: relative", "tone", false, 2 * kSecond, R, kSecond + 12345},
    {"tone: beyond the written end", "tone", false, -1, A, 1000 * kSecond},
    {"tone: 0", "tone", true, 50, A, 0},
    {"layer1: frames", "layer1", true, -1, A, 77},
    {"mix: after the garbage and the damaged header", "mix", false, -1, A, 5 * kSecond},
    {"mix: frames after the damage", "mix", true, -1, A, 200},
    {"mix: among the free-format frames", "mix", false, -1, A, 7 * kSecond},
    {"mix: beyond the written end", "mix", false, -1, A, 1000 * kSecond},
};

using TimeshiftSeekTest = TimeshiftTest;

// Each case on a finished file: set while stopped (after the preset, which a relative request
// counts from) and played by Run; the absolute ones again while the graph runs, after the pass
// has reached the end.
TEST_F(TimeshiftSeekTest, TheBytesAfterASeekStartAtTheEntryPoint) {
  std::string open;
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.label);
    if (open != c.stream) {
      m_play.Release();
      open = c.stream;
      Open(StreamNamed(c.stream));
      if (HasFatalFailure()) return;
    }
    ASSERT_HR(S_OK, m_play.Graph().Stop());
    m_play.Sink()->ClearRecords();
    ASSERT_HR(S_OK, m_play.UseFrames(c.bFrames));
    LONGLONG llBase = 0;
    if (c.llPreset >= 0) {
      ASSERT_HR(S_OK, m_play.Seek(c.llPreset, A, &llBase));
      EXPECT_EQ(Current(), llBase);
    }
    const LONGLONG llTarget = c.dwFlags == R ? llBase + c.llValue : c.llValue;
    const REFERENCE_ENTRY want = EntryAt(c.bFrames ? FrameTime(llTarget) : llTarget);
    LONGLONG llReturned = -1;
    ASSERT_HR(S_OK, m_play.Seek(c.llValue, c.dwFlags, &llReturned));
    EXPECT_EQ(llReturned, c.bFrames ? want.llFrame : want.llTime);
    EXPECT_EQ(Current(), llReturned);
    ASSERT_HR(S_OK, m_play.Graph().Run());
    ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
    EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(want))
        << "from offset " << want.llOffset << " (prefix " << want.llPrefixOffset << ")";
    const std::vector<CTestSink::Segment> segments = m_play.Sink()->Segments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().tStart, want.llTime);
    const std::vector<CTestSink::Sample> samples = m_play.Sink()->Samples();
    ASSERT_FALSE(samples.empty());
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].bDiscontinuity, i == 0) << "sample " << i;
    }
    if (c.dwFlags != A) continue;

    // Running, at the end of the stream.
    m_play.Sink()->ClearRecords();
    m_play.AdvanceMs(1000);
    ASSERT_HR(S_OK, m_play.Seek(c.llValue, A, &llReturned));
    EXPECT_EQ(llReturned, c.bFrames ? want.llFrame : want.llTime);
    ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
    EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(want)) << "while running";
    EXPECT_EQ(m_play.Sink()->BeginFlushCount(), 1);
    ASSERT_FALSE(m_play.Sink()->Segments().empty());
    EXPECT_EQ(m_play.Sink()->Segments().back().tStart, want.llTime);
  }
}

// The GOP a seek lands in is open (closed_gop 0): the pass's copy of its header, and only that
// byte of it, has broken_link set, whether the GOP header is the entry point (its sequence header
// put first) or follows the sequence header that is; later GOP headers and the file are as they
// were, and so is a pass from the file's first byte. The same after a Stop and a Run, which
// resume at the entry point reached.
TEST_F(TimeshiftSeekTest, AnOpenEntryGopIsDeliveredWithBrokenLink) {
  Open(StreamNamed("clip"));
  const Bytes& file = m_stream.bytes;
  // What a pass from the entry delivers: the file from there (its sequence header first), the
  // first GOP header's broken_link set.
  auto marked = [&](const REFERENCE_ENTRY& entry) {
    Bytes bytes(file.begin() + entry.llOffset, file.end());
    if (entry.llPrefixOffset >= 0)
      bytes.insert(bytes.begin(), file.begin() + entry.llPrefixOffset,
                   file.begin() + entry.llPrefixOffset + static_cast<ptrdiff_t>(entry.cbPrefix));
    for (size_t i = 0; i + 8 <= bytes.size() && i < 200; ++i) {
      if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xB8) continue;
      EXPECT_EQ(bytes[i + 7] & 0x60, 0) << "an open GOP without broken_link in the file";
      bytes[i + 7] |= 0x20;
      return bytes;
    }
    ADD_FAILURE() << "no GOP header leads the pass from " << entry.llOffset;
    return bytes;
  };
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == file) << "from the first byte";
  for (LONGLONG llTime : {4 * kSecond, 12 * kPicture25, LONGLONG{0}}) {
    SCOPED_TRACE(llTime);
    const REFERENCE_ENTRY want = EntryAt(llTime);
    m_play.Sink()->ClearRecords();
    m_play.AdvanceMs(1000);
    ASSERT_HR(S_OK, m_play.Seek(llTime, A));
    ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
    EXPECT_TRUE(m_play.LastPassBytes() == (want.llOffset > 0 ? marked(want) : file))
        << "from offset " << want.llOffset;
  }
  // A Stop and a Run resume at the entry point the pass reached.
  m_play.Sink()->ClearRecords();
  m_play.AdvanceMs(1000);
  ASSERT_HR(S_OK, m_play.Seek(6 * kSecond, A));
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  ASSERT_HR(S_OK, m_play.Graph().Stop());
  const REFERENCE_ENTRY reached = EntryAt(Current());
  ASSERT_GT(reached.llOffset, 0);
  m_play.Sink()->ClearRecords();
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == marked(reached)) << "from offset " << reached.llOffset;
}

// While paused the pass starts at the entry point too; a seek while stopped is where Run starts.
TEST_F(TimeshiftSeekTest, PausedAndStopped) {
  Open(StreamNamed("clip"));
  ASSERT_HR(S_OK, m_play.Graph().Pause());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  m_play.Sink()->ClearRecords();
  m_play.AdvanceMs(1000);
  ASSERT_HR(S_OK, m_play.Seek(4 * kSecond, A));
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(EntryAt(4 * kSecond)));

  ASSERT_HR(S_OK, m_play.Graph().Stop());
  m_play.Sink()->ClearRecords();
  LONGLONG llReturned = -1;
  ASSERT_HR(S_OK, m_play.Seek(7 * kSecond + 1, A, &llReturned));
  const REFERENCE_ENTRY want = EntryAt(7 * kSecond + 1);
  EXPECT_EQ(llReturned, want.llTime);
  EXPECT_EQ(Current(), want.llTime) << "reported at once";
  Sleep(50);
  EXPECT_EQ(m_play.Sink()->SampleCount(), 0u);
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(want));
}

// The reader waits for the writer (whole blocks, no signal): a seek ends the wait at once and the
// pass starts at the entry point; what the writer appends then follows it.
TEST_F(TimeshiftSeekTest, WhileWaitingForTheWriter) {
  const size_t kBlock = 65536;
  Open(StreamNamed("tone"), ZEL_FOLLOW_TIMESHIFT, false, 2 * kBlock + 10000);
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.Sink()->WaitForSamples(2, kGenerous));
  Sleep(100);  // into the wait
  m_play.Sink()->ClearRecords();
  m_play.AdvanceMs(1000);
  const ULONGLONG t0 = GetTickCount64();
  ASSERT_HR(S_OK, m_play.Seek(kSecond, A));
  EXPECT_LT(GetTickCount64() - t0, 5000u) << "the reposition waited for the writer";
  const REFERENCE_ENTRY want = EntryAt(kSecond);
  ASSERT_TRUE(m_play.WaitForPassBytes(kBlock, kGenerous));
  const Bytes pass = m_play.LastPassBytes();
  EXPECT_TRUE(Bytes(pass.begin(), pass.begin() + kBlock) ==
              Bytes(m_stream.bytes.begin() + want.llOffset,
                    m_stream.bytes.begin() + want.llOffset + kBlock));
  ASSERT_TRUE(AppendRest());
  ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(want)) << "the writer's bytes follow";
}

// Beyond what is written: the last entry point, the live edge, and playback follows the writer.
TEST_F(TimeshiftSeekTest, BeyondTheWrittenEndFollowsTheWriter) {
  Open(StreamNamed("tone"), ZEL_FOLLOW_TIMESHIFT | ZEL_FOLLOW_ALL, false, 100000);
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForPassBytes(100000, kGenerous));
  const REFERENCE_ENTRY want = EntryAt(1000 * kSecond);
  ASSERT_GT(want.llOffset, 90000);
  m_play.Sink()->ClearRecords();
  m_play.AdvanceMs(1000);
  LONGLONG llReturned = -1;
  ASSERT_HR(S_OK, m_play.Seek(1000 * kSecond, A, &llReturned));
  EXPECT_EQ(llReturned, want.llTime);
  ASSERT_TRUE(m_play.WaitForPassBytes(100000 - want.llOffset, kGenerous));
  for (size_t cb = 110000; cb < m_stream.bytes.size(); cb += 10000) ASSERT_TRUE(AppendRest(cb));
  ASSERT_TRUE(AppendRest());
  ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(want));
}

// Requests within the throttle's 40 ms (by the stopwatch's counter) all succeed; the last waits,
// is reported at once, and is applied when the window ends, with one flush.
TEST_F(TimeshiftSeekTest, CloseRequestsAreCoalescedAndTheLastApplied) {
  Open(StreamNamed("clip"));
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  m_play.Sink()->ClearRecords();
  m_play.AdvanceMs(1000);
  ASSERT_HR(S_OK, m_play.Seek(2 * kSecond, A));  // applied: the window starts
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  m_play.Sink()->ClearRecords();

  // A dragged seek bar: a request every millisecond.
  for (LONGLONG ms = 1; ms <= 20; ++ms) {
    m_play.AdvanceMs(1);
    LONGLONG llReturned = -1;
    ASSERT_HR(S_OK, m_play.Seek(ms * 400000, A, &llReturned)) << ms;
    EXPECT_EQ(llReturned, EntryAt(ms * 400000).llTime);
    EXPECT_EQ(Current(), EntryAt(ms * 400000).llTime) << "reported at once";
  }
  m_play.AdvanceMs(5);
  ASSERT_HR(S_OK, m_play.Seek(6 * kSecond + 5, A));
  EXPECT_EQ(Current(), EntryAt(6 * kSecond).llTime);
  // 25 ms since the applied one: nothing happens however long it takes.
  Sleep(kQuiet);
  EXPECT_EQ(m_play.Sink()->BeginFlushCount(), 0);
  EXPECT_EQ(m_play.Sink()->SampleCount(), 0u);
  m_play.AdvanceMs(15);  // 40 ms
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_EQ(m_play.Sink()->BeginFlushCount(), 1);
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(EntryAt(6 * kSecond)));
  EXPECT_FALSE(m_play.WaitForEnds(2, kQuiet)) << "one pass for all of them";
}

// A Stop and requests right after it (a host's Stop and SetPositions(0), or a graph that seeks
// while it stops): none refused, the last is where the next Run starts.
TEST_F(TimeshiftSeekTest, RequestsAroundAStopNeverFail) {
  Open(StreamNamed("tone"));
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  m_play.AdvanceMs(1000);
  ASSERT_HR(S_OK, m_play.Seek(3 * kSecond, A));
  ASSERT_HR(S_OK, m_play.Graph().Stop());
  ASSERT_HR(S_OK, m_play.Seek(kSecond, A));
  ASSERT_HR(S_OK, m_play.Seek(0, A));
  EXPECT_EQ(Current(), 0);
  m_play.Sink()->ClearRecords();
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_HR(S_OK, m_play.Seek(2 * kSecond, A)) << "right after the Run";
  ASSERT_TRUE(WaitUntil([&] { return m_play.Sink()->EndOfStreamCount() >= 1; }, kGenerous));
  ASSERT_HR(S_OK, m_play.Graph().Stop());
}

}  // namespace
}  // namespace timeshift
