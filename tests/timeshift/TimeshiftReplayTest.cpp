// Playing again: after the end of the stream a seek plays from the entry point and ends again
// with EC_COMPLETE, the file stays open until the filter goes (the default mode still closes it
// at the end); a Stop and a Run resume at the reported current position. The growing length: the
// index follows what the writer writes though nothing is delivered, and EC_LENGTH_CHANGED says
// so, spaced, and once more at the end of writing.
#include <algorithm>

#include "TimeshiftFixture.h"

namespace timeshift {
namespace {

using TimeshiftReplayTest = TimeshiftTest;

TEST_F(TimeshiftReplayTest, ASeekAfterTheEndPlaysAgain) {
  Open(StreamNamed("clip"));
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  ASSERT_TRUE(m_play.AwaitEvent(EC_COMPLETE, 1, kGenerous));
  EXPECT_TRUE(m_play.Sink()->Bytes() == m_stream.bytes);
  // The end: the current position is the last entry point the bytes reached.
  const REFERENCE_ENTRY last = EntryAt(1000 * kSecond);
  EXPECT_EQ(Current(), last.llTime);

  m_play.Sink()->ClearRecords();
  m_play.AdvanceMs(1000);
  ASSERT_HR(S_OK, m_play.Seek(0, A));
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == m_stream.bytes);
  EXPECT_TRUE(m_play.AwaitEvent(EC_COMPLETE, 2, kGenerous));

  // Stop and Run: from the reported current position, which a Stop keeps.
  ASSERT_HR(S_OK, m_play.Graph().Stop());
  EXPECT_EQ(Current(), last.llTime);
  EXPECT_TRUE(m_play.Pin()->Reader().IsOpen()) << "the file stays open for playing again";
  m_play.Sink()->ClearRecords();
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(last));
  EXPECT_TRUE(m_play.AwaitEvent(EC_COMPLETE, 3, kGenerous));
  EXPECT_FALSE(m_play.AwaitEvent(EC_COMPLETE, 4, kQuiet)) << "once per end of stream";
  ASSERT_HR(S_OK, m_play.Graph().Stop());
}

TEST_F(TimeshiftReplayTest, TheDefaultModeStillClosesTheFileAtTheEnd) {
  Open(StreamNamed("clip"), 0);
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  ASSERT_HR(S_OK, m_play.Graph().Stop());
  EXPECT_FALSE(m_play.Pin()->Reader().IsOpen());
}

// Two blocks delivered, the third not yet whole: the current position is the frame the second
// block ended in; a Stop keeps it and the Run starts there, waiting for the writer as before.
TEST_F(TimeshiftReplayTest, StopAndRunResumeAtTheCurrentPosition) {
  const size_t kBlock = 65536;
  Open(StreamNamed("tone"), ZEL_FOLLOW_TIMESHIFT, false, 2 * kBlock + 10000);
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(m_play.Sink()->WaitForSamples(2, kGenerous));
  const REFERENCE_PROBE probe = ReferenceProbe(m_stream.bytes, ESourceKind::Audio, 0);
  REFERENCE_ENTRY reached = {0, 0, 0, -1, 0};
  for (const AUDIO_INDEX_POINT& p : probe.audioFrames) {
    if (p.llOffset < static_cast<LONGLONG>(2 * kBlock)) {
      reached = {p.llOffset, ReferenceAudioTime(p.llTime), p.llFrame, -1, 0};
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return Current() == reached.llTime; }, kGenerous));
  ASSERT_HR(S_OK, m_play.Graph().Stop());
  EXPECT_EQ(Current(), reached.llTime);
  m_play.Sink()->ClearRecords();
  ASSERT_HR(S_OK, m_play.Graph().Run());
  ASSERT_TRUE(AppendRest());
  ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == PassFrom(reached));
}

// The writer grows a video file a few GOPs at a time; with whole blocks of 1 MiB nothing is
// delivered, yet the duration follows what is written, and the graph hears of it.
TEST_F(TimeshiftReplayTest, TheLengthFollowsTheWriterAndIsAnnounced) {
  Open(StreamNamed("clip"), ZEL_FOLLOW_TIMESHIFT, false, 30000);
  const ULONGLONG t0 = GetTickCount64();
  ASSERT_HR(S_OK, m_play.Graph().Run());
  for (size_t cb = 70000; cb < m_stream.bytes.size(); cb += 40000) {
    ASSERT_TRUE(AppendRest(cb));
    const LONGLONG llWant =
        ReferenceDuration(ReferenceProbe(Bytes(m_stream.bytes.begin(), m_stream.bytes.begin() + cb),
                                         ESourceKind::Video, 0),
                          ESourceKind::Video);
    EXPECT_TRUE(WaitUntil([&] { return Duration() == llWant; }, kGenerous)) << cb;
    LONGLONG llEarliest = -1, llLatest = -1;
    EXPECT_HR(S_OK, Seeking()->GetAvailable(&llEarliest, &llLatest));
    EXPECT_GE(llLatest, llWant);
    Sleep(30);
  }
  EXPECT_EQ(m_play.Sink()->SampleCount(), 0u) << "nothing delivered: no whole block";
  ASSERT_TRUE(m_play.AwaitEvent(EC_LENGTH_CHANGED, 1, kGenerous));
  ASSERT_TRUE(AppendRest());
  ASSERT_TRUE(WaitUntil([&] { return Duration() == 100000000; }, kGenerous));
  m_play.AwaitEvent(EC_LENGTH_CHANGED, 1000, kQuiet);  // one may still be due
  const size_t cBeforeEnd = m_play.EventCount(EC_LENGTH_CHANGED);
  // At most one every 250 ms (a loaded machine only spaces them further).
  EXPECT_LE(cBeforeEnd, (GetTickCount64() - t0) / 250 + 1);
  ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
  ASSERT_TRUE(m_play.WaitForEnds(1, kGenerous));
  EXPECT_TRUE(m_play.LastPassBytes() == m_stream.bytes);
  // The final one (with one still due, if this machine was slow to send it), then none.
  EXPECT_TRUE(m_play.AwaitEvent(EC_LENGTH_CHANGED, cBeforeEnd + 1, kGenerous)) << "final";
  m_play.AwaitEvent(EC_LENGTH_CHANGED, cBeforeEnd + 2, kQuiet);
  const size_t cAfterEnd = m_play.EventCount(EC_LENGTH_CHANGED);
  EXPECT_LE(cAfterEnd, cBeforeEnd + 2);
  EXPECT_FALSE(m_play.AwaitEvent(EC_LENGTH_CHANGED, cAfterEnd + 1, kQuiet));
}

// The writer appends and signals at once while the indexer's thread waits out its pace after a
// read: at EC_COMPLETE the duration is already the whole file's, not what that thread had read
// (which the reader could outrun; a few rounds, as the thread sometimes wins that race).
TEST_F(TimeshiftReplayTest, TheDurationIsFinalAtTheEndOfTheStream) {
  struct {
    const char* name;
    size_t cbFirst, cbSecond;
    LONGLONG llDuration;
  } const kCases[] = {{"clip", 30000, 70000, 100000000}, {"tone", 20000, 60000, 100048979},
                      {"clip", 30000, 70000, 100000000}, {"tone", 20000, 60000, 100048979},
                      {"clip", 30000, 70000, 100000000}, {"tone", 20000, 60000, 100048979}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_play.Release();
    Open(StreamNamed(c.name), ZEL_FOLLOW_TIMESHIFT, false, c.cbFirst);
    ASSERT_HR(S_OK, m_play.Graph().Run());
    const LONGLONG llFirst = Duration();
    ASSERT_TRUE(AppendRest(c.cbSecond));
    ASSERT_TRUE(WaitUntil([&] { return Duration() > llFirst; }, kGenerous));
    ASSERT_TRUE(AppendRest());
    ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
    ASSERT_TRUE(m_play.AwaitEvent(EC_COMPLETE, 1, kGenerous));
    EXPECT_EQ(Duration(), c.llDuration);
    EXPECT_TRUE(m_play.LastPassBytes() == m_stream.bytes);
    ASSERT_HR(S_OK, m_play.Graph().Stop());
  }
}

// The end of writing right after the last append, with the indexer's clock standing still after
// its thread's first length call, so that its paced calls never come due again: the final
// EC_LENGTH_CHANGED still reaches the graph, before EC_COMPLETE, with the final duration.
TEST_F(TimeshiftReplayTest, TheFinalLengthComesBeforeTheEnd) {
  for (const char* name : {"clip", "tone"}) {
    SCOPED_TRACE(name);
    m_play.Release();
    Open(StreamNamed(name), ZEL_FOLLOW_TIMESHIFT, false, 30000);
    m_play.Pin()->Indexer().SetClockForTesting([](void*) -> ULONGLONG { return 5000; }, nullptr);
    ASSERT_HR(S_OK, m_play.Graph().Run());
    // The thread's first call, at once; the next would be due 250 ms later, which never comes.
    ASSERT_TRUE(AppendRest(60000));
    ASSERT_TRUE(m_play.AwaitEvent(EC_LENGTH_CHANGED, 1, kGenerous));
    m_play.AwaitEvent(EC_LENGTH_CHANGED, 2, kQuiet);
    const size_t cBefore = m_play.EventCount(EC_LENGTH_CHANGED);
    EXPECT_EQ(cBefore, 1u);
    ASSERT_TRUE(AppendRest());
    ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
    ASSERT_TRUE(m_play.AwaitEvent(EC_COMPLETE, 1, kGenerous));
    const std::vector<LONG>& events = m_play.Events();
    const auto complete = std::find(events.begin(), events.end(), EC_COMPLETE);
    EXPECT_EQ(static_cast<size_t>(std::count(events.begin(), complete, EC_LENGTH_CHANGED)),
              cBefore + 1);
    EXPECT_EQ(Duration(),
              ReferenceDuration(ReferenceProbe(m_stream.bytes, m_stream.kind, 0), m_stream.kind));
    ASSERT_HR(S_OK, m_play.Graph().Stop());
  }
}

}  // namespace
}  // namespace timeshift
