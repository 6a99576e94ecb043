// The two modes' positions without a graph: tables of requests from a given state, with the
// result, the values written back, the turn the worker is asked to take and the positions the
// pass then stands at. The default mode (CFrameTimeline): its frame rules, clamping, overflow,
// the constant duration, the throttle's refusal (values written back, nothing taken) and the
// frames counted by delivered samples. The timeshift mode (CTimeshiftPositions over the clip's
// timeline): entry points, the live edge in either format, the stop rules, where a pass starts
// with the header it needs, and the current position reached by delivered bytes.
#include "core/FrameTimeline.h"
#include "core/TimeshiftPositions.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "TestFiles.h"
#include "TestHResult.h"
#include "TimelineReference.h"

namespace {

constexpr DWORD A = AM_SEEKING_AbsolutePositioning;
constexpr DWORD R = AM_SEEKING_RelativePositioning;
constexpr DWORD I = AM_SEEKING_IncrementalPositioning;
constexpr DWORD N = AM_SEEKING_NoPositioning;
constexpr DWORD T = AM_SEEKING_ReturnTime;
constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG G = 0x5A5A5A5A5A5A5A5ALL;  // a value the call must not write
constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kFrame = 400000;

// A stopwatch counter that moves on a second at every read: every request passes the throttle.
LONGLONG SecondPerRead(void* pContext) {
  LONGLONG* pNow = static_cast<LONGLONG*>(pContext);
  return *pNow += 1000000;
}
// A counter that stands still: every request after the first is refused.
LONGLONG StandingStill(void*) { return 1000000; }

struct RequestCase {
  const char* label;
  bool bFrames;
  LONGLONG llPreset;  // an absolute current position (in the case's format) taken first, or -1
  LONGLONG llCurrent;
  DWORD dwCurrent;
  LONGLONG llStop;
  DWORD dwStop;
  HRESULT hr;
  LONGLONG llOutCurrent, llOutStop;      // the caller's values afterwards (T is added to flags)
  LONGLONG llAfterCurrent, llAfterStop;  // the positions once the reposition has installed them
};

// Runs one case: the preset and the request, each installed as the pin's reposition does.
void RunCase(IStreamPositions* pPositions, const RequestCase& c, bool bWorker) {
  SCOPED_TRACE(c.label);
  ESeekTurn turn = ESeekTurn::None;
  if (c.llPreset >= 0) {
    LONGLONG llPreset = c.llPreset;
    ASSERT_HR(S_OK, pPositions->Request(c.bFrames, &llPreset, A, nullptr, N, bWorker, &turn));
    if (turn == ESeekTurn::Reposition) pPositions->OnRepositioned();
  }
  LONGLONG llCurrent = c.llCurrent, llStop = c.llStop;
  turn = ESeekTurn::None;
  EXPECT_HR(c.hr, pPositions->Request(c.bFrames, &llCurrent, c.dwCurrent == N ? N : c.dwCurrent | T,
                                      &llStop, c.dwStop == N ? N : c.dwStop | T, bWorker, &turn));
  if (SUCCEEDED(c.hr) && turn == ESeekTurn::Reposition) pPositions->OnRepositioned();
  EXPECT_EQ(llCurrent, c.llOutCurrent);
  EXPECT_EQ(llStop, c.llOutStop);
  EXPECT_EQ(pPositions->CurrentPosition(c.bFrames), c.llAfterCurrent);
  LONGLONG llAfterStop = G;
  EXPECT_HR(S_OK, pPositions->StopPosition(c.bFrames, &llAfterStop));
  EXPECT_EQ(llAfterStop, c.llAfterStop);
}

// --- the default mode ---------------------------------------------------------------------------

class FrameTimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_throttle.Stopwatch().SetCounter(&SecondPerRead, &m_llNow, 1000000);
    m_frames.Init(250, 3);
  }
  LONGLONG m_llNow = 0;
  CSeekThrottle m_throttle{CFrameTimeline::FRAME_DURATION};
  CFrameTimeline m_frames{&m_throttle};
};

TEST_F(FrameTimelineTest, RequestRules) {
  const LONGLONG L = 249 * kFrame;  // the last frame's time
  const RequestCase cases[] = {
      {"absolute current, media time", false, -1, 100 * kFrame + 5, A, G, N, S_OK, 100 * kFrame, G,
       100 * kFrame, L},
      {"absolute frames", true, -1, 30, A, G, N, S_OK, 30, G, 30, 249},
      {"relative back", true, 100, -30, R, G, N, S_OK, 70, G, 70, 249},
      {"incremental current is absolute", true, 100, 13, I, G, N, S_OK, 13, G, 13, 249},
      {"beyond the end: the last frame", false, -1, 1000 * kSecond, A, G, N, S_OK, L, G, L, L},
      {"stop absolute", true, -1, 10, A, 20, A, S_OK, 10, 20, 10, 20},
      {"stop relative to the stop", true, -1, 10, A, -49, R, S_OK, 10, 200, 10, 200},
      {"stop incremental from the new current", true, -1, 30, A, 10, I, S_OK, 30, 40, 30, 40},
      {"stop beyond the end: the last frame", true, -1, 0, A, 1000, A, S_OK, 0, 249, 0, 249},
      {"stop equal to the current", true, -1, 50, A, 50, A, E_INVALIDARG, 50, 50, 0, 249},
      {"a negative time within frame 0 is frame 0", false, -1, -1, A, G, N, S_OK, 0, G, 0, L},
      {"negative current", false, -1, -kFrame, A, G, N, E_INVALIDARG, -kFrame, G, 0, L},
      {"relative below 0", true, 24, -25, R, G, N, E_INVALIDARG, -25, G, 24, 249},
      {"relative past 64 bits", true, 24, kMax, R, G, N, E_INVALIDARG, kMax, G, 24, 249},
      {"media time past 64 bits of frames", false, -1, kMax, A, G, N, S_OK, L, G, L, L},
      {"no positioning", true, 100, G, N, G, N, S_OK, G, G, 100, 249},
  };
  for (const RequestCase& c : cases) {
    m_frames.OnWorkerStart();
    RunCase(&m_frames, c, true);
  }
}

TEST_F(FrameTimelineTest, AnswersThrottleAndDeliveredFrames) {
  EXPECT_EQ(m_frames.Duration(true), 1717986918000000);
  EXPECT_EQ(m_frames.Duration(false), 1717986918000000);
  EXPECT_EQ(m_frames.Rate(), 25.0);
  LONGLONG llEarliest = G, llLatest = G;
  m_frames.Available(false, &llEarliest, &llLatest);
  EXPECT_EQ(llEarliest, 0);
  EXPECT_EQ(llLatest, 249 * kFrame);
  for (int i = 0; i < 7; ++i) m_frames.OnDelivered(0);
  EXPECT_EQ(m_frames.CurrentPosition(true), 7);
  m_frames.Available(true, &llEarliest, &llLatest);
  EXPECT_EQ(llEarliest, 7);
  LONGLONG llStart = G, llStop = G;
  m_frames.Segment(&llStart, &llStop);
  EXPECT_EQ(llStart, 0);
  EXPECT_EQ(llStop, 249 * kFrame);

  // Within one frame period of the last one taken: refused, written back, nothing taken.
  m_throttle.Stopwatch().SetCounter(&StandingStill, nullptr, 1000000);
  ESeekTurn turn = ESeekTurn::None;
  LONGLONG llCurrent = 10;
  ASSERT_HR(S_OK, m_frames.Request(true, &llCurrent, A, nullptr, N, true, &turn));
  m_frames.OnRepositioned();
  llCurrent = 20;
  EXPECT_HR(E_FAIL, m_frames.Request(true, &llCurrent, A | T, nullptr, N, true, &turn));
  EXPECT_EQ(llCurrent, 20);
  EXPECT_EQ(m_frames.CurrentPosition(true), 10);

  // An undefined frame rate reads every media time as frame 0.
  m_frames.Init(250, 1);
  LONGLONG llFrame = G;
  EXPECT_TRUE(m_frames.TimeToFrame(5 * kSecond, &llFrame));
  EXPECT_EQ(llFrame, 0);
  EXPECT_EQ(m_frames.Rate(), 0.0);
}

// --- the timeshift mode -------------------------------------------------------------------------

class TimeshiftPositionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bytes = TestDataBytes(L"clip25.ves");
    ASSERT_FALSE(m_bytes.empty());
    m_timeline.Adopt(CStreamIndex(), ESourceKind::Video);
    ASSERT_HR(S_OK, m_timeline.Consume(m_bytes.data(), m_bytes.size()));
    m_throttle.Stopwatch().SetCounter(&SecondPerRead, &m_llNow, 1000000);
    m_positions.Reset();
  }
  REFERENCE_ENTRY EntryAt(LONGLONG llTime) const {
    const REFERENCE_PROBE probe = ReferenceProbe(m_bytes, ESourceKind::Video, 0);
    return ReferenceEntryAt(m_bytes, probe, ESourceKind::Video, llTime);
  }

  std::vector<BYTE> m_bytes;
  LONGLONG m_llNow = 0;
  CStreamTimeline m_timeline;
  CTimelineIndexer m_indexer;
  CSeekTimer m_timer;  // its thread never runs: no request waits for it
  CSeekThrottle m_throttle{CFrameTimeline::FRAME_DURATION};
  CTimeshiftPositions m_positions{&m_throttle, &m_timeline, &m_indexer, &m_timer};
};

TEST_F(TimeshiftPositionsTest, RequestRules) {
  const LONGLONG D = 100000000;  // the clip's duration: 250 pictures
  const RequestCase cases[] = {
      {"between entry points", false, -1, 5000000, A, G, N, S_OK, 4800000, G, 4800000, D},
      {"frames", true, -1, 30, A, G, N, S_OK, 24, G, 24, 250},
      {"relative back", true, 100, -30, R, G, N, S_OK, 60, G, 60, 250},
      {"beyond the end: the live edge", false, -1, 100 * kSecond, A, G, N, S_OK, 96000000, G,
       96000000, D},
      {"the largest frame: the live edge", true, -1, kMax, A, G, N, S_OK, 240, G, 240, 250},
      {"stop relative to the duration", true, -1, G, N, -50, R, S_OK, G, 200, 0, 200},
      {"stop incremental from the new current", true, -1, 30, A, 10, I, S_OK, 24, 34, 24, 34},
      {"the largest frame as the stop", true, -1, 0, A, kMax, A, S_OK, 0, kMax, 0, kMax / kFrame},
      {"stop before the current", true, 120, G, N, 100, A, E_INVALIDARG, G, 100, 120, 250},
      {"negative current", false, -1, -1, A, G, N, E_INVALIDARG, -1, G, 0, D},
      {"relative past 64 bits", false, 4800000, kMax, R, G, N, E_INVALIDARG, kMax, G, 4800000, D},
  };
  for (const RequestCase& c : cases) {
    m_positions.Reset();
    RunCase(&m_positions, c, true);
  }
}

// No worker: the request is where the next pass starts. A pass starts at the entry point with the
// sequence header a GOP header needs; delivered bytes move the current position to the entry
// point they have reached, and a stop and a new worker resume there.
TEST_F(TimeshiftPositionsTest, PassesStartAtTheEntryPoint) {
  ESeekTurn turn = ESeekTurn::Reposition;
  LONGLONG llCurrent = 50;
  ASSERT_HR(S_OK, m_positions.Request(true, &llCurrent, A, nullptr, N, false, &turn));
  EXPECT_EQ(turn, ESeekTurn::None);
  m_positions.OnWorkerStart();
  PASS_START start = {-1, -1};
  ASSERT_TRUE(m_positions.StartPass(&start));
  const REFERENCE_ENTRY want = EntryAt(50 * kFrame);
  EXPECT_EQ(start.llOffset, want.llOffset);
  EXPECT_EQ(start.llPrefixOffset, want.llPrefixOffset);
  EXPECT_FALSE(m_positions.StartPass(&start)) << "once per reposition";
  LONGLONG llStart = G, llStop = G;
  m_positions.Segment(&llStart, &llStop);
  EXPECT_EQ(llStart, want.llTime);
  EXPECT_EQ(llStop, 100000000);

  const REFERENCE_ENTRY later = EntryAt(7 * kSecond);
  m_positions.OnDelivered(later.llOffset + 1);
  EXPECT_EQ(m_positions.CurrentPosition(false), later.llTime);
  m_positions.OnWorkerStart();  // a stop and a Run
  ASSERT_TRUE(m_positions.StartPass(&start));
  EXPECT_EQ(start.llOffset, later.llOffset);

  // With a worker and the throttle passing: a reposition now.
  llCurrent = 0;
  ASSERT_HR(S_OK, m_positions.Request(false, &llCurrent, A, nullptr, N, true, &turn));
  EXPECT_EQ(turn, ESeekTurn::Reposition);
  EXPECT_FALSE(m_positions.TakeDueSeek()) << "nothing waits";
}

}  // namespace
