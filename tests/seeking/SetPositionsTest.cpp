// SetPositions with the filter stopped: positioning rules, checks and clamps against the frame
// count, write-back of the resulting positions, arithmetic at the 64-bit limits, and the seek
// throttle driven through the stopwatch's counter seam (plus one real-time check).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "SeekingTestUtil.h"
#include "pin/VixMediaStream.h"
#include "TestHResult.h"

namespace {

constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();

constexpr DWORD N = AM_SEEKING_NoPositioning;
constexpr DWORD A = AM_SEEKING_AbsolutePositioning;
constexpr DWORD R = AM_SEEKING_RelativePositioning;
constexpr DWORD I = AM_SEEKING_IncrementalPositioning;
constexpr DWORD RT = AM_SEEKING_ReturnTime;
constexpr LONGLONG G = kGarbage;

// Installs positions in frames, whatever format is selected, and leaves the format as it was.
void Preset(CSeekingPin& pin, LONGLONG current, LONGLONG stop) {
  IMediaSeeking* s = pin.Seeking();
  GUID selected = GUID_NULL;
  ASSERT_HR(S_OK, s->GetTimeFormat(&selected));
  ASSERT_HR(S_OK, s->SetTimeFormat(&TIME_FORMAT_FRAME));
  pin.AdvanceMs(1000);
  ASSERT_HR(S_OK, s->SetPositions(&current, A, &stop, A)) << "preset " << current << ", " << stop;
  ASSERT_HR(S_OK, s->SetTimeFormat(&selected));
}

struct PositionCase {
  const char* label;
  int32_t code;
  int64_t count;
  bool frames;  // the request's values are frames (else media time)
  bool preset;  // positions installed first, in frames
  LONGLONG presetCurrent, presetStop;
  LONGLONG current;
  DWORD currentFlags;
  LONGLONG stop;
  DWORD stopFlags;
  HRESULT hr;
  LONGLONG afterCurrent, afterStop;  // the pin's positions afterwards, in frames
  LONGLONG outCurrent, outStop;      // the caller's two values afterwards
};

const PositionCase kPositionCases[] = {
    // label, code, count, frames, preset, presetCurrent, presetStop,
    // current, flags, stop, flags, hr, afterCurrent, afterStop, outCurrent, outStop
    {"absolute both", 3, 250, true, false, 0, 0, 10, A, 20, A, S_OK, 10, 20, 10, 20},
    {"absolute current only", 3, 250, true, false, 0, 0, 10, A, G, N, S_OK, 10, 249, 10, G},
    {"absolute stop only", 3, 250, true, false, 0, 0, G, N, 100, A, S_OK, 0, 100, G, 100},
    {"relative current -3 from 10", 3, 250, true, true, 10, 249, -3, R, G, N, S_OK, 7, 249, -3, G},
    {"relative current +5 from 10", 3, 250, true, true, 10, 249, 5, R, G, N, S_OK, 15, 249, 5, G},
    {"relative current -11 from 10", 3, 250, true, true, 10, 249, -11, R, G, N, E_INVALIDARG, 10,
     249, -11, G},
    {"relative stop -49 from 249", 3, 250, true, false, 0, 0, G, N, -49, R, S_OK, 0, 200, G, -49},
    {"incremental stop from new current", 3, 250, true, false, 0, 0, 100, A, 5, I, S_OK, 100, 105,
     100, 5},
    {"incremental stop from stored current", 3, 250, true, true, 30, 249, G, N, 5, I, S_OK, 30, 35,
     G, 5},
    {"incremental current is absolute", 3, 250, true, true, 10, 249, 20, I, G, N, S_OK, 20, 249, 20,
     G},
    {"both beyond the last frame", 3, 250, true, false, 0, 0, 300, A, 400, A, S_OK, 249, 249, 300,
     400},
    // The current is clamped before the stop is compared with it.
    {"stop equal to a current beyond the end", 3, 250, true, false, 0, 0, 300, A, 300, A, S_OK, 249,
     249, 300, 300},
    {"stop equal to current", 3, 250, true, false, 0, 0, 5, A, 5, A, E_INVALIDARG, 0, 249, 5, 5},
    {"stop before current", 3, 250, true, false, 0, 0, 50, A, 20, A, E_INVALIDARG, 0, 249, 50, 20},
    {"stop only, before the stored current", 3, 250, true, true, 100, 249, G, N, 50, A,
     E_INVALIDARG, 100, 249, G, 50},
    {"negative current", 3, 250, true, false, 0, 0, -1, A, G, N, E_INVALIDARG, 0, 249, -1, G},
    {"negative stop", 3, 250, true, false, 0, 0, G, N, -1, A, E_INVALIDARG, 0, 249, G, -1},
    {"clamped current past the stored stop", 3, 250, true, true, 0, 20, 300, A, G, N, E_INVALIDARG,
     0, 20, 300, G},
    {"current equal to the stored stop", 3, 250, true, true, 0, 20, 20, A, G, N, S_OK, 20, 20, 20,
     G},
    {"other flag bits have no effect", 3, 250, true, false, 0, 0, 10,
     A | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_Segment | AM_SEEKING_NoFlush, 20,
     A | AM_SEEKING_Segment | AM_SEEKING_NoFlush, S_OK, 10, 20, 10, 20},
    {"no positioning returns the stored frames", 3, 250, true, true, 12, 34, G, N | RT, G, N | RT,
     S_OK, 12, 34, 12, 34},
    {"no positioning returns the stored times", 3, 250, false, true, 12, 34, G, N | RT, G, N | RT,
     S_OK, 12, 34, 4800000, 13600000},
    {"clamped positions are returned", 3, 250, true, false, 0, 0, 300, A | RT, 400, A | RT, S_OK,
     249, 249, 249, 249},
    {"media time -1 is frame 0", 3, 250, false, true, 5, 249, -1, A, G, N, S_OK, 0, 249, -1, G},
    {"media time -399999 is frame 0", 3, 250, false, true, 5, 249, -399999, A, G, N, S_OK, 0, 249,
     -399999, G},
    {"media time -400000 is frame -1", 3, 250, false, true, 5, 249, -400000, A, G, N, E_INVALIDARG,
     5, 249, -400000, G},
    {"media time 1000000 is frame 2", 3, 250, false, false, 0, 0, 1000000, A | RT, G, N, S_OK, 2,
     249, 800000, G},
    {"media time stop", 3, 250, false, false, 0, 0, G, N, 4100000, A | RT, S_OK, 0, 10, G, 4000000},
    {"media time relative current", 3, 250, false, true, 10, 249, -1200000, R | RT, G, N, S_OK, 7,
     249, 2800000, G},
    {"media time at an undefined rate is frame 0", 0, 250, false, true, 5, 249, 1000000, A | RT, G,
     N, S_OK, 0, 249, 0, G},
    {"no frames: the current becomes 0xFFFFFFFF", 3, 0, true, false, 0, 0, 5, A, G, N, S_OK,
     4294967295LL, 4294967295LL, 5, G},
    {"no frames: both become 0xFFFFFFFF", 3, 0, true, false, 0, 0, 5, A | RT, 10, A | RT, S_OK,
     4294967295LL, 4294967295LL, -1, -1},
    {"no frames: the stop alone is refused", 3, 0, true, false, 0, 0, G, N, 10, A, E_INVALIDARG, 0,
     4294967295LL, G, 10},
    {"no frames, media time returned", 3, 0, false, false, 0, 0, 400000, A | RT, G, N | RT, S_OK,
     4294967295LL, 4294967295LL, -400000, 1717986918000000LL},
    {"positions keep their low 32 bits", 3, 0x100000005LL, true, false, 0, 0, 0x100000002LL, A,
     0x100000003LL, A, S_OK, 2, 3, 0x100000002LL, 0x100000003LL},
    {"a stored current past the stored stop is refused", 3, 0x100000005LL, true, true, 0xFFFFFFFFLL,
     0x100000000LL, G, N, G, N, E_INVALIDARG, 4294967295LL, 0, G, G},
    // Sums at the 64-bit limits are checked instead of overflowing.
    {"relative current overflows", 3, 250, true, true, 10, 249, kMax, R, G, N, E_INVALIDARG, 10,
     249, kMax, G},
    {"relative current far below", 3, 250, true, true, 10, 249, kMin, R, G, N, E_INVALIDARG, 10,
     249, kMin, G},
    {"relative stop overflows", 3, 250, true, false, 0, 0, G, N, kMax, R, E_INVALIDARG, 0, 249, G,
     kMax},
    {"incremental stop overflows", 3, 250, true, false, 0, 0, 100, A, kMax, I, E_INVALIDARG, 0, 249,
     100, kMax},
    {"incremental stop underflows", 3, 0, true, false, 0, 0, 5, A, kMin, I, E_INVALIDARG, 0,
     4294967295LL, 5, kMin},
    {"a sum reaching the limit exactly is clamped", 3, kMax, true, true, 10, 20, kMax - 10, R | RT,
     kMax, A | RT, S_OK, 4294967294LL, 4294967294LL, kMax - 1, kMax - 1},
    {"far positions in media time", 3, kMax, false, false, 0, 0, 1000000000000000000LL, A, kMax, A,
     S_OK, 329033728LL, 3045647208LL, 1000000000000000000LL, kMax},
    {"a returned time beyond the range is refused", 3, kMax, false, false, 0, 0,
     1000000000000000000LL, A | RT, kMax, A | RT, E_INVALIDARG, 0, 4294967294LL,
     1000000000000000000LL, kMax},
    {"a sidecar of the smallest frame count is ignored: no frames", 3, kMin, true, false, 0, 0, 0,
     A, G, N, S_OK, 4294967295LL, 4294967295LL, 0, G},
};

TEST(SetPositionsStopped, PositioningChecksAndClamps) {
  for (const PositionCase& c : kPositionCases) {
    CSeekingPin pin(StreamOf(c.code, c.count));
    ASSERT_PIN(pin);
    pin.UseManualClock();
    if (c.preset) Preset(pin, c.presetCurrent, c.presetStop);
    IMediaSeeking* s = pin.Seeking();
    ASSERT_HR(S_OK, s->SetTimeFormat(c.frames ? &TIME_FORMAT_FRAME : &TIME_FORMAT_MEDIA_TIME));

    pin.AdvanceMs(1000);  // never throttled here
    LONGLONG current = c.current, stop = c.stop;
    EXPECT_HR(c.hr, s->SetPositions(&current, c.currentFlags, &stop, c.stopFlags)) << c.label;
    EXPECT_EQ(current, c.outCurrent) << c.label;
    EXPECT_EQ(stop, c.outStop) << c.label;

    // Reported at once, also while the filter is stopped.
    LONGLONG afterCurrent = G, afterStop = G;
    ASSERT_TRUE(pin.FramePositions(&afterCurrent, &afterStop)) << c.label;
    EXPECT_EQ(afterCurrent, c.afterCurrent) << c.label;
    EXPECT_EQ(afterStop, c.afterStop) << c.label;
  }
}

// One request after another on one pin: at t microseconds since the pin's first request, a
// valid (or an invalid) request gets hr. Times are those of the manual counter.
struct ThrottleStep {
  LONGLONG atUs;
  bool valid;
  HRESULT hr;
};

void RunThrottle(const char* label, const ThrottleStep* steps, size_t count) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  pin.UseManualClock();
  ASSERT_HR(S_OK, pin.Seeking()->SetTimeFormat(&TIME_FORMAT_FRAME));
  LONGLONG now = 0;
  for (size_t i = 0; i < count; ++i) {
    pin.AdvanceUs(steps[i].atUs - now);
    now = steps[i].atUs;
    LONGLONG current = steps[i].valid ? static_cast<LONGLONG>(i) : -1;
    EXPECT_EQ(pin.Seeking()->SetPositions(&current, A, nullptr, N), steps[i].hr)
        << label << ", step " << i << " at " << steps[i].atUs << " us";
  }
}

TEST(SeekThrottle, OneFramePeriodBetweenAcceptedRequests) {
  const ThrottleStep at0_10_35_45[] = {
      {0, true, S_OK}, {10000, true, E_FAIL}, {35000, true, E_FAIL}, {45000, true, S_OK}};
  RunThrottle("0, 10, 35, 45 ms", at0_10_35_45, 4);

  // Whole milliseconds are compared: 39.999 ms is 39.
  const ThrottleStep boundary[] = {{0, true, S_OK},
                                   {39999, true, E_FAIL},
                                   {40000, true, S_OK},
                                   {79999, true, E_FAIL},
                                   {80000, true, S_OK}};
  RunThrottle("40 ms boundary", boundary, 5);

  // A refused request does not restart the interval: the next one measures from the last
  // accepted request.
  const ThrottleStep fromAccepted[] = {
      {0, true, S_OK}, {30000, true, E_FAIL}, {39000, true, E_FAIL}, {41000, true, S_OK}};
  RunThrottle("measured from the accepted request", fromAccepted, 4);

  // Requests refused by validation are not timed and leave the first-request state alone.
  const ThrottleStep invalidFirst[] = {{0, false, E_INVALIDARG},     {1000, false, E_INVALIDARG},
                                       {2000, true, S_OK},           {3000, true, E_FAIL},
                                       {30000, false, E_INVALIDARG}, {42000, true, S_OK}};
  RunThrottle("validation failures are not timed", invalidFirst, 6);

  // The counter running backwards counts as no time passed.
  const ThrottleStep backwards[] = {{100000, true, S_OK}, {0, true, E_FAIL}, {140000, true, S_OK}};
  RunThrottle("counter going backwards", backwards, 3);
}

TEST(SeekThrottle, RefusedRequestReturnsTimesButChangesNothing) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  pin.UseManualClock();
  IMediaSeeking* s = pin.Seeking();
  ASSERT_HR(S_OK, s->SetTimeFormat(&TIME_FORMAT_FRAME));
  LONGLONG current = 10, stop = 20;
  ASSERT_HR(S_OK, s->SetPositions(&current, A, &stop, A));

  pin.AdvanceMs(5);
  current = 300;  // clamped to 249
  stop = 400;
  EXPECT_HR(E_FAIL, s->SetPositions(&current, A | RT, &stop, A | RT));
  EXPECT_EQ(current, 249);
  EXPECT_EQ(stop, 249);
  LONGLONG afterCurrent = G, afterStop = G;
  ASSERT_TRUE(pin.FramePositions(&afterCurrent, &afterStop));
  EXPECT_EQ(afterCurrent, 10);
  EXPECT_EQ(afterStop, 20);

  // A request that moves nothing is throttled as well.
  EXPECT_HR(E_FAIL, s->SetPositions(nullptr, N, nullptr, N));
  pin.AdvanceMs(40);
  EXPECT_HR(S_OK, s->SetPositions(nullptr, N, nullptr, N));
}

// On the real performance counter. A sleep of 200 ms is always at least one frame period; the
// back-to-back case is checked only when both calls were measured to fall within 30 ms.
TEST(SeekThrottle, RealCounter) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  IMediaSeeking* s = pin.Seeking();
  LONGLONG current = 0;
  ASSERT_HR(S_OK, s->SetPositions(&current, A, nullptr, N));
  Sleep(200);

  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  QueryPerformanceCounter(&before);
  const HRESULT hrAfterSleep = s->SetPositions(&current, A, nullptr, N);
  const HRESULT hrBackToBack = s->SetPositions(&current, A, nullptr, N);
  QueryPerformanceCounter(&after);
  EXPECT_HR(S_OK, hrAfterSleep);
  const double ms = static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                    static_cast<double>(frequency.QuadPart);
  if (ms < 30.0) {
    EXPECT_HR(E_FAIL, hrBackToBack) << "both calls took " << ms << " ms";
  }
}

}  // namespace
