// IMediaSeeking in the timeshift mode, with the filter stopped: what the mode says it supports,
// the duration (of each frame-rate code and sampling rate, probed at Load or indexed from the
// start after a sidecar), the stop position and the available range in both formats, the rate,
// conversions, and the positioning rules of SetPositions with their write-back and refusals; and
// the default answers back once the flag is cleared.
#include <limits>

#include "TimeshiftFixture.h"

namespace timeshift {
namespace {

constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG G = 0x5A5A5A5A5A5A5A5ALL;  // an output the call must not write

using TimeshiftPositionsTest = TimeshiftTest;

TEST_F(TimeshiftPositionsTest, CapabilitiesFormatsAndRate) {
  Open(StreamNamed("clip"));
  DWORD dwCaps = 0;
  ASSERT_HR(S_OK, Seeking()->GetCapabilities(&dwCaps));
  EXPECT_EQ(dwCaps, static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                       AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                       AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration |
                                       AM_SEEKING_Source));
  DWORD dwAsk = AM_SEEKING_CanPlayBackwards | AM_SEEKING_CanSeekAbsolute;
  EXPECT_HR(S_FALSE, Seeking()->CheckCapabilities(&dwAsk)) << "it plays forwards only";
  EXPECT_EQ(dwAsk, static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute));
  EXPECT_HR(S_OK, Seeking()->IsFormatSupported(&TIME_FORMAT_FRAME));
  EXPECT_HR(S_FALSE, Seeking()->IsFormatSupported(&TIME_FORMAT_BYTE));
  double dRate = 0;
  ASSERT_HR(S_OK, Seeking()->GetRate(&dRate));
  EXPECT_EQ(dRate, 1.0) << "the playback speed, not the frame rate";
}

// The duration is that of what is indexed, in either format; the stop position defaults to it
// and the available range is [0, duration]. With a sidecar Load leaves no index: the mode
// indexes the file from its start.
TEST_F(TimeshiftPositionsTest, DurationStopAndAvailableOfEveryRate) {
  struct Case {
    std::string label;
    Stream stream;
    LONGLONG llFrames;
  };
  std::vector<Case> cases = {{"clip", StreamNamed("clip"), 250},
                             {"tone", StreamNamed("tone"), 383},
                             {"mix", StreamNamed("mix"), MIXED_AUDIO_FRAMES}};
  for (int code = 1; code <= 8; ++code) {
    SYNTHETIC_VIDEO video;
    video.nFrameRateCode = code;
    video.nGroups = 5;
    cases.push_back(
        {"code " + std::to_string(code),
         {L"rate" + std::to_wstring(code) + L".ves", ESourceKind::Video, SyntheticVideo(video)},
         60});
  }
  for (int hz : {32000, 44100, 48000}) {
    cases.push_back(
        {std::to_string(hz) + " Hz",
         {L"rate" + std::to_wstring(hz) + L".aes", ESourceKind::Audio, SyntheticAudio(hz, 2, 90)},
         90});
  }
  for (const Case& c : cases) {
    for (bool bSidecar : {false, true}) {
      SCOPED_TRACE(c.label + (bSidecar ? ", sidecar" : ", probed"));
      m_play.Release();
      Open(c.stream, ZEL_FOLLOW_TIMESHIFT, true, SIZE_MAX, bSidecar);
      if (HasFatalFailure()) return;
      const LONGLONG llDuration =
          ReferenceDuration(ReferenceProbe(c.stream.bytes, c.stream.kind, 0), c.stream.kind);
      for (bool bFrames : {false, true}) {
        ASSERT_HR(S_OK, m_play.UseFrames(bFrames));
        const LONGLONG llWant = bFrames ? c.llFrames : llDuration;
        EXPECT_EQ(Duration(), llWant);
        LONGLONG llStop = G, llCurrent = G, llEarliest = G, llLatest = G;
        EXPECT_HR(S_OK, Seeking()->GetStopPosition(&llStop));
        EXPECT_EQ(llStop, llWant);
        EXPECT_HR(S_OK, Seeking()->GetPositions(&llCurrent, &llStop));
        EXPECT_EQ(llCurrent, 0);
        EXPECT_EQ(llStop, llWant);
        EXPECT_HR(S_OK, Seeking()->GetAvailable(&llEarliest, &llLatest));
        EXPECT_EQ(llEarliest, 0);
        EXPECT_EQ(llLatest, llWant);
      }
    }
  }
  // The figures.
  m_play.Release();
  Open(StreamNamed("clip"));
  EXPECT_EQ(Duration(), 100000000);
  m_play.Release();
  Open(StreamNamed("tone"));
  EXPECT_EQ(Duration(), 100048979);
}

TEST_F(TimeshiftPositionsTest, ConversionsOnTheStreamsTimeline) {
  struct Case {
    const char* stream;
    const GUID* pTarget;
    LONGLONG llSource;
    const GUID* pSource;
    HRESULT hr;
    LONGLONG llWant;
  };
  const Case cases[] = {
      {"clip", &TIME_FORMAT_MEDIA_TIME, 25, &TIME_FORMAT_FRAME, S_OK, kSecond},
      {"clip", &TIME_FORMAT_FRAME, kSecond + 399999, &TIME_FORMAT_MEDIA_TIME, S_OK, 25},
      {"clip", &TIME_FORMAT_FRAME, -kSecond, &TIME_FORMAT_MEDIA_TIME, S_OK, -25},
      {"clip", &TIME_FORMAT_MEDIA_TIME, kMax, &TIME_FORMAT_FRAME, E_INVALIDARG, G},
      {"clip", &TIME_FORMAT_BYTE, 7, &TIME_FORMAT_BYTE, S_OK, 7},
      {"clip", &TIME_FORMAT_BYTE, 7, &TIME_FORMAT_FRAME, S_OK, G},
      {"leading", &TIME_FORMAT_MEDIA_TIME, 30, &TIME_FORMAT_FRAME, S_OK, 10010000},
      {"tone", &TIME_FORMAT_MEDIA_TIME, 100, &TIME_FORMAT_FRAME, S_OK, 26122448},
      {"tone", &TIME_FORMAT_FRAME, 26122448, &TIME_FORMAT_MEDIA_TIME, S_OK, 100},
      {"tone", &TIME_FORMAT_FRAME, 26122447, &TIME_FORMAT_MEDIA_TIME, S_OK, 99},
  };
  std::string open;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " " + std::to_string(c.llSource));
    if (open != c.stream) {
      m_play.Release();
      open = c.stream;
      Open(StreamNamed(c.stream));
      if (HasFatalFailure()) return;
    }
    LONGLONG llTarget = G;
    EXPECT_HR(c.hr, Seeking()->ConvertTimeFormat(&llTarget, c.pTarget, c.llSource, c.pSource));
    EXPECT_EQ(llTarget, c.llWant);
  }
}

// SetPositions while stopped on clip25.ves (an entry point every 12 pictures, 480 ms): the
// request's values, what it writes back, and the positions afterwards, in the request's format.
TEST_F(TimeshiftPositionsTest, PositioningRules) {
  struct Case {
    const char* label;
    bool bFrames;
    LONGLONG llPreset;  // an absolute current position set first, or -1
    LONGLONG llCurrent;
    DWORD dwCurrent;
    LONGLONG llStop;
    DWORD dwStop;
    HRESULT hr;
    LONGLONG llOutCurrent, llOutStop;  // the caller's values afterwards (ReturnTime)
    LONGLONG llAfterCurrent, llAfterStop;
  };
  const LONGLONG D = 100000000;  // the duration
  const Case cases[] = {
      {"absolute, between entry points", false, -1, 5000000, A, G, N, S_OK, 4800000, G, 4800000, D},
      {"absolute frames", true, -1, 30, A, G, N, S_OK, 24, G, 24, 250},
      {"relative back", true, 100, -30, R, G, N, S_OK, 60, G, 60, 250},
      {"relative forward", false, 5000000, 5000000, R, G, N, S_OK, 9600000, G, 9600000, D},
      {"incremental current is absolute", true, 100, 13, I, G, N, S_OK, 12, G, 12, 250},
      {"beyond the end: the last entry point", false, -1, 100 * kSecond, A, G, N, S_OK, 96000000, G,
       96000000, D},
      {"stop absolute", false, -1, G, N, 50000000, A, S_OK, G, 50000000, 0, 50000000},
      {"stop beyond the duration is kept", true, -1, G, N, 1000, A, S_OK, G, 1000, 0, 1000},
      {"stop relative to the duration", true, -1, G, N, -50, R, S_OK, G, 200, 0, 200},
      {"stop incremental from the new current", true, -1, 30, A, 10, I, S_OK, 24, 34, 24, 34},
      {"stop equal to the current", false, -1, 0, A, 0, A, S_OK, 0, 0, 0, 0},
      {"stop before the current", true, 120, G, N, 100, A, E_INVALIDARG, G, 100, 120, 250},
      {"negative current", false, -1, -1, A, G, N, E_INVALIDARG, -1, G, 0, D},
      {"relative below 0", true, 24, -25, R, G, N, E_INVALIDARG, -25, G, 24, 250},
      {"relative past 64 bits", false, 4800000, kMax, R, G, N, E_INVALIDARG, kMax, G, 4800000, D},
      {"frames past 64 bits of time: the live edge", true, -1, kMax / 2, A, G, N, S_OK, 240, G, 240,
       250},
      {"the largest frame: the live edge", true, -1, kMax, A, G, N, S_OK, 240, G, 240, 250},
      // Kept as the largest time, which is reported in frames.
      {"the largest frame as the stop", true, -1, 0, A, kMax, A, S_OK, 0, kMax, 0,
       kMax / kPicture25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_play.Release();
    Open(StreamNamed("clip"));
    if (HasFatalFailure()) return;
    ASSERT_HR(S_OK, m_play.UseFrames(c.bFrames));
    if (c.llPreset >= 0) {
      ASSERT_HR(S_OK, m_play.Seek(c.llPreset, A));
    }
    LONGLONG llCurrent = c.llCurrent, llStop = c.llStop;
    const DWORD dwReturn = AM_SEEKING_ReturnTime;
    EXPECT_HR(c.hr,
              Seeking()->SetPositions(&llCurrent, c.dwCurrent == N ? N : c.dwCurrent | dwReturn,
                                      &llStop, c.dwStop == N ? N : c.dwStop | dwReturn));
    EXPECT_EQ(llCurrent, c.llOutCurrent);
    EXPECT_EQ(llStop, c.llOutStop);
    LONGLONG llAfterCurrent = G, llAfterStop = G;
    EXPECT_HR(S_OK, Seeking()->GetPositions(&llAfterCurrent, &llAfterStop));
    EXPECT_EQ(llAfterCurrent, c.llAfterCurrent);
    EXPECT_EQ(llAfterStop, c.llAfterStop);
  }
}

// A recording that has only just begun: nothing indexed, and a player's first SetPositions(0,
// duration) still succeeds.
TEST_F(TimeshiftPositionsTest, AnEmptyRecording) {
  Open(StreamNamed("clip"), ZEL_FOLLOW_TIMESHIFT, false, 0);
  EXPECT_EQ(Duration(), 0);
  LONGLONG llCurrent = 0, llStop = 0;
  EXPECT_HR(S_OK, Seeking()->SetPositions(&llCurrent, A, &llStop, A));
  ASSERT_TRUE(AppendRest(50000));
  EXPECT_EQ(Duration(), ReferenceDuration(ReferenceProbe(Bytes(m_stream.bytes.begin(),
                                                               m_stream.bytes.begin() + 50000),
                                                         ESourceKind::Video, 0),
                                          ESourceKind::Video))
      << "what is written, read while stopped";
}

// Clearing the flag gives the default answers again: 25 fps frames, the fixed duration, the
// frame rate for GetRate, playing backwards claimed.
TEST_F(TimeshiftPositionsTest, TheDefaultAnswersComeBackWithoutTheFlag) {
  Open(StreamNamed("clip"));
  ASSERT_HR(S_OK, m_play.Seek(5 * kSecond, A));
  ASSERT_HR(S_OK, m_play.Source()->SetFollowMode(ZEL_FOLLOW_ALL));
  EXPECT_EQ(Duration(), 1717986918000000LL);
  EXPECT_EQ(Current(), 0);
  DWORD dwCaps = 0;
  ASSERT_HR(S_OK, Seeking()->GetCapabilities(&dwCaps));
  EXPECT_EQ(dwCaps, 0x17Fu);
  double dRate = 0;
  ASSERT_HR(S_OK, Seeking()->GetRate(&dRate));
  EXPECT_EQ(dRate, 25.0);
  ASSERT_HR(S_OK, m_play.Source()->SetFollowMode(ZEL_FOLLOW_TIMESHIFT));
  EXPECT_EQ(Duration(), 100000000);
  EXPECT_EQ(Current(), 0) << "a new timeline starts at 0";
}

}  // namespace
}  // namespace timeshift
