// The pin's IMediaSeeking without repositioning: capabilities, time formats, positions and
// duration, format conversion, available range, rate and preroll, and null-pointer handling.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "SeekingTestUtil.h"
#include "pin/VixMediaStream.h"
#include "TestHResult.h"

namespace {

// Checks what a pin's IMediaSeeking reports and converts, mostly through tables of cases run
// against a CSeekingPin. Where a case depends on the stream, the pin is built from StreamOf with a
// frame-rate code and a frame count; the default pin behaves as code 3 with 250 frames. Positions
// are held as frames and given out as frames or as media time, at 400000 units of 100 ns a frame,
// depending on the selected format. Outputs are pre-filled with a value no case expects, so both a
// missing write and an unwanted one show up. Two conversion tests bypass the interface and call
// the stream's own helpers, which report failure as a bool instead of an HRESULT.
constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
// The time of frame 0xFFFFFFFF: 4294967295 * 400000. GetDuration is expected to give this same
// number whatever the frame count and whichever format is selected.
constexpr LONGLONG kDuration = 1717986918000000;

// {0E4AC5A1-3D5B-4F00-9C3A-7B1D2E3F4A5B}: a format nobody knows.
const GUID kUnknownFormat = {
    0x0e4ac5a1, 0x3d5b, 0x4f00, {0x9c, 0x3a, 0x7b, 0x1d, 0x2e, 0x3f, 0x4a, 0x5b}};

// 383 is 0x17F, which is the nine low capability bits without 0x80, AM_SEEKING_CanDoSegments. The
// second check names that missing bit, so a change that starts to offer segments fails here with a
// clear reason.
TEST(SeekingCapabilities, ReportsTheSupportedSet) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  DWORD caps = 0xDEADBEEF;
  EXPECT_HR(S_OK, pin.Seeking()->GetCapabilities(&caps));
  EXPECT_EQ(caps, 383u);
  EXPECT_EQ(caps & AM_SEEKING_CanDoSegments, 0u);
}

// CheckCapabilities masks the caller's value in place with the supported set and answers S_FALSE
// as soon as one requested bit is dropped. For example 0x181 & 0x17F leaves 0x101, and since 0x80
// was lost the result is S_FALSE even though two bits remain. Asking for nothing loses nothing, so
// it is S_OK.
TEST(SeekingCapabilities, CheckKeepsOnlySupportedBits) {
  struct Case {
    const char* label;
    DWORD requested;
    HRESULT hr;
    DWORD kept;
  };
  const Case cases[] = {
      {"nothing asked", 0, S_OK, 0},
      {"absolute seeking", 1, S_OK, 1},
      {"the whole set", 383, S_OK, 383},
      {"segments only", 0x80, S_FALSE, 0},
      {"segments with source and absolute", 0x181, S_FALSE, 0x101},
      {"every bit", 0xFFFFFFFF, S_FALSE, 383},
  };
  CSeekingPin pin;
  ASSERT_PIN(pin);
  // The value is both input and output, so each case starts from its own copy.
  for (const Case& c : cases) {
    DWORD caps = c.requested;
    EXPECT_HR(c.hr, pin.Seeking()->CheckCapabilities(&caps)) << c.label;
    EXPECT_EQ(caps, c.kept) << c.label;
  }
}

// An unsupported format is answered with S_FALSE, which is a success code: callers have to compare
// with S_OK, as SUCCEEDED would accept every format here.
TEST(SeekingTimeFormats, SupportsMediaTimeAndFrames) {
  struct Case {
    const char* label;
    const GUID* format;
    HRESULT hr;
  };
  const Case cases[] = {
      {"media time", &TIME_FORMAT_MEDIA_TIME, S_OK}, {"frame", &TIME_FORMAT_FRAME, S_OK},
      {"none", &TIME_FORMAT_NONE, S_FALSE},          {"byte", &TIME_FORMAT_BYTE, S_FALSE},
      {"sample", &TIME_FORMAT_SAMPLE, S_FALSE},      {"field", &TIME_FORMAT_FIELD, S_FALSE},
      {"unknown", &kUnknownFormat, S_FALSE},
  };
  CSeekingPin pin;
  ASSERT_PIN(pin);
  for (const Case& c : cases)
    EXPECT_HR(c.hr, pin.Seeking()->IsFormatSupported(c.format)) << c.label;
}

// The format a new pin starts with decides how its positions are read until SetTimeFormat is
// called, so the preferred and the selected format are both pinned down here.
TEST(SeekingTimeFormats, MediaTimeIsPreferredAndSelectedAtFirst) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  // Starts as a GUID the pin never reports, so a call that returns S_OK without writing is caught.
  GUID preferred = kUnknownFormat;
  EXPECT_HR(S_OK, pin.Seeking()->QueryPreferredFormat(&preferred));
  EXPECT_TRUE(preferred == TIME_FORMAT_MEDIA_TIME);
  GUID selected = kUnknownFormat;
  EXPECT_HR(S_OK, pin.Seeking()->GetTimeFormat(&selected));
  EXPECT_TRUE(selected == TIME_FORMAT_MEDIA_TIME);
  EXPECT_HR(S_OK, pin.Seeking()->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_HR(S_FALSE, pin.Seeking()->IsUsingTimeFormat(&TIME_FORMAT_FRAME));
}

// A refused format must leave the earlier selection in force, and choosing the current format
// again is no error. Refusals are tried from both formats, so falling back to a default would be
// noticed.
TEST(SeekingTimeFormats, SetTimeFormatAcceptsOnlyTheTwoFormats) {
  struct Case {
    const char* label;
    const GUID* from;
    const GUID* requested;
    HRESULT hr;
    const GUID* after;
  };
  const Case cases[] = {
      {"media time to frame", &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME, S_OK,
       &TIME_FORMAT_FRAME},
      {"frame to media time", &TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, S_OK,
       &TIME_FORMAT_MEDIA_TIME},
      {"frame to frame", &TIME_FORMAT_FRAME, &TIME_FORMAT_FRAME, S_OK, &TIME_FORMAT_FRAME},
      {"none refused", &TIME_FORMAT_FRAME, &TIME_FORMAT_NONE, E_INVALIDARG, &TIME_FORMAT_FRAME},
      {"byte refused", &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_BYTE, E_INVALIDARG,
       &TIME_FORMAT_MEDIA_TIME},
      {"unknown refused", &TIME_FORMAT_FRAME, &kUnknownFormat, E_INVALIDARG, &TIME_FORMAT_FRAME},
  };
  CSeekingPin pin;
  ASSERT_PIN(pin);
  for (const Case& c : cases) {
    // Each case selects its own starting format first, so the cases can share one pin and do not
    // depend on their order.
    ASSERT_HR(S_OK, pin.Seeking()->SetTimeFormat(c.from)) << c.label;
    EXPECT_HR(c.hr, pin.Seeking()->SetTimeFormat(c.requested)) << c.label;
    GUID selected = kUnknownFormat;
    EXPECT_HR(S_OK, pin.Seeking()->GetTimeFormat(&selected)) << c.label;
    // GetTimeFormat and IsUsingTimeFormat are both asked, so the two cannot disagree about the
    // selection.
    EXPECT_TRUE(selected == *c.after) << c.label;
    EXPECT_HR(S_OK, pin.Seeking()->IsUsingTimeFormat(c.after)) << c.label;
  }
}

// Stop, duration and available range straight after Load, for frame counts that test the
// zero extension of the 32-bit stop frame and the limits of the 64-bit arithmetic. The range is
// never reversed: with no frames the latest position is the earliest.
TEST(SeekingPositions, ReportedFromTheFrameCountInBothFormats) {
  struct Case {
    const char* label;
    int64_t count;
    // The low 32 bits of count - 1, read as unsigned. A count of 0 gives -1 and so 4294967295; a
    // count of 0x100000005 gives 0x100000004 and so 4.
    LONGLONG stopFrames;
    LONGLONG stopTime;
    // The full 64-bit count - 1, or 0 when there are no frames. It therefore parts from the stop
    // frame once the count passes 32 bits: 0x100000005 frames give a stop of 4 but a latest of
    // 0x100000004.
    LONGLONG latestFrames;
    // The latest frame times 400000, up to frame 922337203685. Beyond that it is held at the
    // largest 64-bit value instead of failing, unlike ConvertTimeFormat, which refuses such a
    // frame with E_INVALIDARG.
    LONGLONG latestTime;
  };
  const Case cases[] = {
      {"250 frames", 250, 249, 99600000, 249, 99600000},
      {"one frame", 1, 0, 0, 0, 0},
      {"no frames: stop 0xFFFFFFFF", 0, 4294967295LL, kDuration, 0, 0},
      {"stop 0x80000000 is not negative", 0x80000001LL, 2147483648LL, 858993459200000LL,
       2147483648LL, 858993459200000LL},
      {"stop keeps the low 32 bits", 0x100000005LL, 4, 1600000, 0x100000004LL,
       0x100000004LL * 400000},
      {"negative count: the sidecar is ignored, the probe finds none", -5, 4294967295LL, kDuration,
       0, 0},
      {"last convertible frame", 922337203686LL, 3214202341LL, 3214202341LL * 400000,
       922337203685LL, 368934881474000000LL},
      {"latest time saturates up", 922337203687LL, 3214202342LL, 3214202342LL * 400000,
       922337203686LL, kMax},
      {"largest count", kMax, 4294967294LL, 4294967294LL * 400000, kMax - 1, kMax},
      {"smallest count: the sidecar is ignored too", kMin, 4294967295LL, kDuration, 0, 0},
  };
  for (const Case& c : cases) {
    CSeekingPin pin(StreamOf(3, c.count));
    ASSERT_PIN(pin);
    IMediaSeeking* s = pin.Seeking();
    // Both formats are read from the same pin, so the switch to frames must not move the stored
    // positions.
    for (const bool frames : {false, true}) {
      ASSERT_HR(S_OK, s->SetTimeFormat(frames ? &TIME_FORMAT_FRAME : &TIME_FORMAT_MEDIA_TIME));
      const char* format = frames ? "frames" : "media time";
      LONGLONG stop = kGarbage, current = kGarbage, duration = kGarbage;
      EXPECT_HR(S_OK, s->GetStopPosition(&stop));
      EXPECT_EQ(stop, frames ? c.stopFrames : c.stopTime) << c.label << ", " << format;
      EXPECT_HR(S_OK, s->GetCurrentPosition(&current));
      EXPECT_EQ(current, 0) << c.label << ", " << format;
      EXPECT_HR(S_OK, s->GetDuration(&duration));
      // The duration is compared with the same number in both passes: it is not converted to
      // frames.
      EXPECT_EQ(duration, kDuration) << c.label << ", " << format;

      LONGLONG pairCurrent = kGarbage, pairStop = kGarbage;
      EXPECT_HR(S_OK, s->GetPositions(&pairCurrent, &pairStop));
      EXPECT_EQ(pairCurrent, 0) << c.label << ", " << format;
      // GetPositions has to agree with the single getters, so the stop is compared with the value
      // read above.
      EXPECT_EQ(pairStop, stop) << c.label << ", " << format;

      LONGLONG earliest = kGarbage, latest = kGarbage;
      EXPECT_HR(S_OK, s->GetAvailable(&earliest, &latest));
      EXPECT_EQ(earliest, 0) << c.label << ", " << format;
      EXPECT_EQ(latest, frames ? c.latestFrames : c.latestTime) << c.label << ", " << format;
    }
  }
}

// Changing the format converts nothing: the same frame positions are read the other way, and
// the earliest available position is the current frame only when frames are selected.
TEST(SeekingPositions, FormatChangeRereadsTheSameFrames) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  IMediaSeeking* s = pin.Seeking();
  // Frames 10 and 20 expressed as media time, the format selected at first. Whole multiples of
  // 400000 make the later readings exact in both formats.
  LONGLONG current = 10 * 400000, stop = 20 * 400000;
  ASSERT_HR(S_OK, s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning));
  double rateBefore = -1.0;
  ASSERT_HR(S_OK, s->GetRate(&rateBefore));

  ASSERT_HR(S_OK, s->SetTimeFormat(&TIME_FORMAT_FRAME));
  LONGLONG value = kGarbage;
  EXPECT_HR(S_OK, s->GetCurrentPosition(&value));
  EXPECT_EQ(value, 10);
  EXPECT_HR(S_OK, s->GetStopPosition(&value));
  EXPECT_EQ(value, 20);
  LONGLONG earliest = kGarbage, latest = kGarbage;
  EXPECT_HR(S_OK, s->GetAvailable(&earliest, &latest));
  // With frames selected, the earliest position is the current frame, 10; after the switch back to
  // media time below, it is 0 although the current position is still frame 10.
  EXPECT_EQ(earliest, 10);
  EXPECT_EQ(latest, 249);
  EXPECT_HR(S_OK, s->GetDuration(&value));
  EXPECT_EQ(value, kDuration);
  double rate = -1.0;
  EXPECT_HR(S_OK, s->GetRate(&rate));
  EXPECT_EQ(rate, rateBefore);

  ASSERT_HR(S_OK, s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_HR(S_OK, s->GetCurrentPosition(&value));
  EXPECT_EQ(value, 4000000);
  EXPECT_HR(S_OK, s->GetAvailable(&earliest, &latest));
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 99600000);
}

// ConvertTimeFormat: the frame-rate code matters only from media time to frames.
TEST(SeekingConversion, ConvertTimeFormatCases) {
  struct Case {
    const char* label;
    int32_t code;
    const GUID* target;
    LONGLONG source;
    const GUID* sourceFormat;
    HRESULT hr;
    // Pairs of different formats other than frame and media time return S_OK without writing, so
    // only the untouched garbage tells them from a real conversion. Equal formats copy the value,
    // even if the format is unsupported. The frame limit 922337203685 is kMax / 10000000, rounded
    // down; the converted time itself, 368934881474000000, is still well inside 64 bits.
    LONGLONG result;  // kGarbage: the target is left as it was
  };
  const GUID* F = &TIME_FORMAT_FRAME;
  const GUID* T = &TIME_FORMAT_MEDIA_TIME;
  const Case cases[] = {
      {"3 frames, code 3", 3, T, 3, F, S_OK, 1200000},
      {"3 frames, code 0", 0, T, 3, F, S_OK, 1200000},
      {"3 frames, code 5", 5, T, 3, F, S_OK, 1200000},
      {"negative frames", 3, T, -2, F, S_OK, -800000},
      {"largest 32-bit frame", 3, T, 4294967295LL, F, S_OK, kDuration},
      {"last convertible frame", 3, T, 922337203685LL, F, S_OK, 368934881474000000LL},
      {"first frame beyond", 3, T, 922337203686LL, F, E_INVALIDARG, kGarbage},
      {"last negative frame", 3, T, -922337203685LL, F, S_OK, -368934881474000000LL},
      {"first negative beyond", 3, T, -922337203686LL, F, E_INVALIDARG, kGarbage},
      {"largest frame", 3, T, kMax, F, E_INVALIDARG, kGarbage},
      {"smallest frame", 3, T, kMin, F, E_INVALIDARG, kGarbage},
      {"1200000 time, code 3", 3, F, 1200000, T, S_OK, 3},
      {"1200000 time, code 0", 0, F, 1200000, T, S_OK, 0},
      {"1200000 time, code 4", 4, F, 1200000, T, S_OK, 0},
      {"1200000 time, code -1", -1, F, 1200000, T, S_OK, 0},
      {"largest time, code 3", 3, F, kMax, T, S_OK, 23058430092136LL},
      {"smallest time, code 3", 3, F, kMin, T, S_OK, -23058430092136LL},
      {"largest time, code 2", 2, F, kMax, T, S_OK, 0},
      {"frame to frame copies", 3, F, -77, F, S_OK, -77},
      {"time to time copies", 3, T, kMax, T, S_OK, kMax},
      {"equal unsupported formats copy", 3, &TIME_FORMAT_BYTE, 12345, &TIME_FORMAT_BYTE, S_OK,
       12345},
      {"equal unknown formats copy", 0, &kUnknownFormat, kMin, &kUnknownFormat, S_OK, kMin},
      {"frame to byte leaves the target", 3, &TIME_FORMAT_BYTE, 3, F, S_OK, kGarbage},
      {"none to time leaves the target", 3, T, 3, &TIME_FORMAT_NONE, S_OK, kGarbage},
      {"time to sample leaves the target", 3, &TIME_FORMAT_SAMPLE, 400000, T, S_OK, kGarbage},
  };
  for (const Case& c : cases) {
    // The code varies per case: frames to time uses 400000 at any code, while time to frames gives
    // 0 unless the code is 3.
    CSeekingPin pin(StreamOf(c.code, 250));
    ASSERT_PIN(pin);
    LONGLONG target = kGarbage;
    EXPECT_HR(c.hr, pin.Seeking()->ConvertTimeFormat(&target, c.target, c.source, c.sourceFormat))
        << c.label;
    EXPECT_EQ(target, c.result) << c.label;
  }
}

// Media time to frames at code 3 truncates toward zero; at any other code every time is frame 0.
TEST(SeekingConversion, MediaTimeToFrameTruncatesTowardZero) {
  struct Case {
    LONGLONG time;
    // The quotient time / 400000 with its fraction dropped: 1000000 gives 2, and -400001 gives -1,
    // where rounding down would give -2.
    LONGLONG frameAtCode3;
  };
  const Case cases[] = {
      {0, 0},
      {399999, 0},
      {400000, 1},
      {-1, 0},
      {-399999, 0},
      {-400000, -1},
      {-400001, -1},
      {799999, 1},
      {1000000, 2},
      {99600000, 249},
      {kDuration, 4294967295LL},
  };
  for (const int32_t code : {3, 0, 1, 2, 4, 8, -3}) {
    CSeekingPin pin(StreamOf(code, 250));
    ASSERT_PIN(pin);
    for (const Case& c : cases) {
      LONGLONG frame = kGarbage;
      // Codes other than 3 are not a failure: the helper still returns true and writes frame 0.
      EXPECT_TRUE(pin.Pin()->MediaTimeToFrame(c.time, &frame)) << c.time << " at code " << code;
      EXPECT_EQ(frame, code == 3 ? c.frameAtCode3 : 0) << c.time << " at code " << code;
    }
  }
}

// The range is symmetric: 922337203685 frames convert in either direction and one more does not.
// On failure the helper returns false and leaves the output alone.
TEST(SeekingConversion, FrameToMediaTimeIsExactWithinItsRange) {
  struct Case {
    LONGLONG frame;
    bool ok;
    LONGLONG time;
  };
  const Case cases[] = {
      {0, true, 0},
      {1, true, 400000},
      {-1, true, -400000},
      {0xFFFFFFFFLL, true, kDuration},
      {922337203685LL, true, 368934881474000000LL},
      {-922337203685LL, true, -368934881474000000LL},
      {922337203686LL, false, kGarbage},
      {-922337203686LL, false, kGarbage},
      {kMax, false, kGarbage},
      {kMin, false, kGarbage},
  };
  for (const Case& c : cases) {
    LONGLONG time = kGarbage;
    EXPECT_EQ(CVixMediaStream::FrameToMediaTime(c.frame, &time), c.ok) << c.frame;
    EXPECT_EQ(time, c.time) << c.frame;
  }
}

// Only code 3 has a rate, 25 frames a second, which matches 10000000 / 400000. For the other codes
// GetRate still succeeds and writes 0.0, so a caller that divides by the rate must check for zero.
TEST(SeekingRate, RateFollowsTheFrameRateCode) {
  struct Case {
    int32_t code;
    double rate;
  };
  const Case cases[] = {{3, 25.0}, {0, 0.0}, {1, 0.0}, {2, 0.0}, {4, 0.0}, {8, 0.0}, {-1, 0.0}};
  for (const Case& c : cases) {
    CSeekingPin pin(StreamOf(c.code, 250));
    ASSERT_PIN(pin);
    double rate = -7.5;
    EXPECT_HR(S_OK, pin.Seeking()->GetRate(&rate)) << "code " << c.code;
    EXPECT_EQ(rate, c.rate) << "code " << c.code;
  }
}

TEST(SeekingRate, SetRateAndPrerollAreNotOffered) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  for (const double rate : {1.0, 0.0, -1.0, 2.0}) {
    EXPECT_HR(E_NOTIMPL, pin.Seeking()->SetRate(rate)) << rate;
  }
  double after = -7.5;
  EXPECT_HR(S_OK, pin.Seeking()->GetRate(&after));
  // The refused SetRate calls, including the plausible 1.0, must not have altered the reported
  // rate.
  EXPECT_EQ(after, 25.0);
  LONGLONG preroll = kGarbage;
  EXPECT_HR(E_NOTIMPL, pin.Seeking()->GetPreroll(&preroll));
  EXPECT_EQ(preroll, kGarbage);
}

// Every null pointer is refused before anything is written or changed: the other output of a
// two-output method keeps its garbage, and the pin's state is as it was.
TEST(SeekingPointers, NullPointersAreRefusedBeforeAnyWrite) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  IMediaSeeking* s = pin.Seeking();
  // Shared by all calls below as the valid other argument, so a single check at the end shows
  // whether one of them wrote to it.
  LONGLONG a = kGarbage;
  const GUID* F = &TIME_FORMAT_FRAME;
  const GUID* T = &TIME_FORMAT_MEDIA_TIME;
  struct Case {
    const char* label;
    HRESULT hr;
  };
  // The calls run here, in the order written, while the table is being initialised; the loop
  // afterwards only compares their results. GetPreroll shows that the pointer check comes first:
  // null gives E_POINTER, although a valid pointer gives E_NOTIMPL. Two null formats are refused
  // too, and do not count as equal formats to copy between.
  const Case cases[] = {
      {"GetCapabilities", s->GetCapabilities(nullptr)},
      {"CheckCapabilities", s->CheckCapabilities(nullptr)},
      {"IsFormatSupported", s->IsFormatSupported(nullptr)},
      {"QueryPreferredFormat", s->QueryPreferredFormat(nullptr)},
      {"GetTimeFormat", s->GetTimeFormat(nullptr)},
      {"IsUsingTimeFormat", s->IsUsingTimeFormat(nullptr)},
      {"SetTimeFormat", s->SetTimeFormat(nullptr)},
      {"GetDuration", s->GetDuration(nullptr)},
      {"GetStopPosition", s->GetStopPosition(nullptr)},
      {"GetCurrentPosition", s->GetCurrentPosition(nullptr)},
      {"ConvertTimeFormat target", s->ConvertTimeFormat(nullptr, T, 3, F)},
      {"ConvertTimeFormat target format", s->ConvertTimeFormat(&a, nullptr, 3, F)},
      {"ConvertTimeFormat source format", s->ConvertTimeFormat(&a, T, 3, nullptr)},
      {"ConvertTimeFormat both formats", s->ConvertTimeFormat(&a, nullptr, 3, nullptr)},
      {"GetPositions current", s->GetPositions(nullptr, &a)},
      {"GetPositions stop", s->GetPositions(&a, nullptr)},
      {"GetAvailable earliest", s->GetAvailable(nullptr, &a)},
      {"GetAvailable latest", s->GetAvailable(&a, nullptr)},
      {"GetRate", s->GetRate(nullptr)},
      {"GetPreroll", s->GetPreroll(nullptr)},
      {"SetPositions current",
       s->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, &a,
                       AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime)},
      {"SetPositions stop",
       s->SetPositions(&a, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, nullptr,
                       AM_SEEKING_IncrementalPositioning)},
  };
  for (const Case& c : cases) EXPECT_HR(E_POINTER, c.hr) << c.label;
  EXPECT_EQ(a, kGarbage);

  GUID selected = kUnknownFormat;
  EXPECT_HR(S_OK, s->GetTimeFormat(&selected));
  EXPECT_TRUE(selected == TIME_FORMAT_MEDIA_TIME);
  LONGLONG current = kGarbage, stop = kGarbage;
  // The SetPositions calls each had one valid position, which must not be applied when the other
  // pointer is null. The pin therefore still holds the positions of a fresh one, frames 0 and 249.
  ASSERT_TRUE(pin.FramePositions(&current, &stop));
  EXPECT_EQ(current, 0);
  EXPECT_EQ(stop, 249);
}

// A position that is not changed needs no pointer.
TEST(SeekingPointers, SetPositionsWithoutPositioningNeedsNoPointer) {
  CSeekingPin pin;
  ASSERT_PIN(pin);
  // AM_SEEKING_ReturnTime is set for the current position on purpose: even a request to return the
  // time does not make the null pointer an error when there is no positioning.
  EXPECT_HR(S_OK,
            pin.Seeking()->SetPositions(nullptr, AM_SEEKING_NoPositioning | AM_SEEKING_ReturnTime,
                                        nullptr, AM_SEEKING_NoPositioning));
}

}  // namespace
