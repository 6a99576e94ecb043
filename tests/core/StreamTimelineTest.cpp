// The stream's own timeline: durations at every frame-rate code and audio sampling rate (and of
// the fixtures), frame and time conversions both ways, the entry point a time lands on (before
// the first one, exactly on one, between, beyond the end; a sequence header taken with its GOP,
// a GOP header with the sequence header it needs) against the reference, the entry point reached
// by delivered bytes, a thinned audio index, and an index adopted from Load or started afresh.
#include "core/StreamTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHResult.h"
#include "TimelineReference.h"

namespace {

using Bytes = std::vector<BYTE>;

// A timeline over the whole stream, adopted from an empty index and fed in one piece.
void Feed(CStreamTimeline* pTimeline, const Bytes& bytes, ESourceKind kind) {
  pTimeline->Adopt(CStreamIndex(), kind);
  ASSERT_HR(S_OK, pTimeline->Consume(bytes.data(), bytes.size()));
}

std::string Describe(const TIMELINE_ENTRY& e) {
  return "{offset " + std::to_string(e.llOffset) + ", time " + std::to_string(e.llTime) +
         ", frame " + std::to_string(e.llFrame) + ", prefix " + std::to_string(e.llPrefixOffset) +
         "}";
}

std::string Describe(const REFERENCE_ENTRY& e) {
  return Describe(TIMELINE_ENTRY{e.llOffset, e.llTime, e.llFrame, e.llPrefixOffset});
}

// Every time that matters around the stream's entry points: each one's time, one unit before and
// after, half way to the next, 0, negative, and beyond the end.
std::vector<LONGLONG> ProbeTimes(const std::vector<REFERENCE_ENTRY>& entries, LONGLONG llDuration) {
  std::vector<LONGLONG> times = {-1, 0, 1, llDuration, llDuration + 1, llDuration + 10000000000LL};
  for (size_t i = 0; i < entries.size(); ++i) {
    times.push_back(entries[i].llTime);
    times.push_back(entries[i].llTime - 1);
    times.push_back(entries[i].llTime + 1);
    if (i + 1 < entries.size()) times.push_back((entries[i].llTime + entries[i + 1].llTime) / 2);
  }
  return times;
}

void ExpectEntriesMatchReference(const Bytes& bytes, ESourceKind kind) {
  CStreamTimeline timeline;
  Feed(&timeline, bytes, kind);
  const REFERENCE_PROBE probe = ReferenceProbe(bytes, kind, 0);
  const std::vector<REFERENCE_ENTRY> entries = ReferenceEntries(bytes, probe, kind);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(timeline.Duration(), ReferenceDuration(probe, kind));
  for (LONGLONG t : ProbeTimes(entries, timeline.Duration())) {
    SCOPED_TRACE(t);
    const REFERENCE_ENTRY want = ReferenceEntryAt(bytes, probe, kind, t);
    EXPECT_EQ(Describe(timeline.EntryAt(t)), Describe(want));
  }
  // Delivered bytes reach the entry whose first byte they contain.
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].llOffset);
    EXPECT_EQ(Describe(timeline.EntryBefore(entries[i].llOffset + 1)), Describe(entries[i]));
    if (i > 0) {
      EXPECT_EQ(Describe(timeline.EntryBefore(entries[i].llOffset)), Describe(entries[i - 1]));
    }
  }
  EXPECT_EQ(Describe(timeline.EntryBefore(0)), Describe(entries[0]));
}

// --- durations -----------------------------------------------------------------------------------

TEST(StreamTimeline, VideoDurationAtEveryFrameRateCode) {
  // 37 pictures: one before the first sequence header, then three GOPs of 12.
  struct Case {
    int code;
    LONGLONG duration;
  };
  const Case
      cases[] =
          {
              {1, 15432083}, {2, 15416666}, {3, 14800000},  {4, 12345666},
              {5, 12333333}, {6, 7400000},  {7, 6172833},   {8, 6166666},
              {0, 14800000}, {9, 14800000}, {15, 14800000},  // no rate defined: the 25 fps timeline
          };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SYNTHETIC_VIDEO video;
    video.nFrameRateCode = c.code;
    video.nGroups = 3;
    video.nLeadingPictures = 1;
    const Bytes bytes = SyntheticVideo(video);
    CStreamTimeline timeline;
    Feed(&timeline, bytes, ESourceKind::Video);
    EXPECT_EQ(timeline.FrameCount(), 37);
    EXPECT_EQ(timeline.Duration(), c.duration);
    EXPECT_EQ(timeline.Duration(),
              ReferenceDuration(ReferenceProbe(bytes, ESourceKind::Video, 0), ESourceKind::Video));
    LONGLONG llFrames = -1;
    ASSERT_TRUE(timeline.TimeToFrame(c.duration, &llFrames));
    EXPECT_EQ(llFrames, 37);
  }
}

TEST(StreamTimeline, AudioDurationAtEverySamplingRate) {
  // 100 frames: Layer II (1152 samples) and Layer I (384 samples).
  struct Case {
    int hz;
    int layer;
    LONGLONG duration;
  };
  const Case cases[] = {{44100, 2, 26122448}, {48000, 2, 24000000}, {32000, 2, 36000000},
                        {44100, 1, 8707482},  {48000, 1, 8000000},  {32000, 1, 12000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz, Layer " + std::to_string(c.layer));
    const Bytes bytes = SyntheticAudio(c.hz, c.layer, 100);
    CStreamTimeline timeline;
    Feed(&timeline, bytes, ESourceKind::Audio);
    EXPECT_EQ(timeline.FrameCount(), 100);
    EXPECT_EQ(timeline.Duration(), c.duration);
  }
}

TEST(StreamTimeline, TheFixturesDurations) {
  struct Case {
    const wchar_t* name;
    ESourceKind kind;
    LONGLONG frames;
    LONGLONG duration;
  };
  const Case cases[] = {{L"clip25.ves", ESourceKind::Video, 250, 100000000},
                        {L"tone.aes", ESourceKind::Audio, 383, 100048979}};
  for (const Case& c : cases) {
    const Bytes bytes = TestDataBytes(c.name);
    ASSERT_FALSE(bytes.empty());
    CStreamTimeline timeline;
    Feed(&timeline, bytes, c.kind);
    EXPECT_EQ(timeline.FrameCount(), c.frames);
    EXPECT_EQ(timeline.Duration(), c.duration);
  }
}

// --- conversions ---------------------------------------------------------------------------------

TEST(StreamTimeline, FramesAndTimesConvertBothWays) {
  for (int code = 0; code <= 9; ++code) {
    SCOPED_TRACE(code);
    SYNTHETIC_VIDEO video;
    video.nFrameRateCode = code;
    video.nGroups = 1;
    CStreamTimeline timeline;
    Feed(&timeline, SyntheticVideo(video), ESourceKind::Video);
    for (LONGLONG n : {0LL, 1LL, 2LL, 1001LL, 24000LL, 1000000007LL, 1LL << 40}) {
      SCOPED_TRACE(n);
      LONGLONG t = -1;
      ASSERT_TRUE(timeline.FrameToTime(n, &t));
      EXPECT_EQ(t, ReferencePictureTime(code, n));
      LONGLONG back = -1;
      ASSERT_TRUE(timeline.TimeToFrame(t, &back));
      EXPECT_EQ(back, n);
      if (n > 0) {
        ASSERT_TRUE(timeline.TimeToFrame(t - 1, &back));
        EXPECT_EQ(back, n - 1) << "the picture before starts before it";
      }
      ASSERT_TRUE(timeline.FrameToTime(-n, &back));
      EXPECT_EQ(back, -t);
    }
    LONGLONG out = 12345;
    EXPECT_FALSE(timeline.FrameToTime(std::numeric_limits<LONGLONG>::max(), &out));
    EXPECT_FALSE(timeline.FrameToTime(std::numeric_limits<LONGLONG>::min(), &out));
    EXPECT_EQ(out, 12345);
  }

  const Bytes tone = TestDataBytes(L"tone.aes");
  CStreamTimeline audio;
  Feed(&audio, tone, ESourceKind::Audio);
  // Frames after the last one indexed are placed at its duration.
  for (LONGLONG n : {0LL, 1LL, 200LL, 382LL, 383LL, 1000LL}) {
    SCOPED_TRACE(n);
    LONGLONG t = -1;
    ASSERT_TRUE(audio.FrameToTime(n, &t));
    EXPECT_EQ(t, ReferenceAudioTime(n * 1152 * (AUDIO_TIME_UNITS_PER_SECOND / 44100)));
    LONGLONG back = -1;
    ASSERT_TRUE(audio.TimeToFrame(t, &back));
    EXPECT_EQ(back, n);
    if (n > 0) {
      ASSERT_TRUE(audio.TimeToFrame(t - 1, &back));
      EXPECT_EQ(back, n - 1);
    }
  }
}

// --- entry points --------------------------------------------------------------------------------

TEST(StreamTimeline, EntryPointsOfVideoMatchTheReference) {
  struct Case {
    const char* name;
    SYNTHETIC_VIDEO video;
  };
  SYNTHETIC_VIDEO everyGop;
  SYNTHETIC_VIDEO oneSequence;
  oneSequence.bSequencePerGroup = false;
  SYNTHETIC_VIDEO leading;
  leading.nLeadingPictures = 5;
  leading.nFrameRateCode = 4;
  SYNTHETIC_VIDEO shortGops;
  shortGops.nPicturesPerGroup = 1;
  shortGops.nFrameRateCode = 7;
  const Case cases[] = {{"a sequence header before each GOP", everyGop},
                        {"one sequence header", oneSequence},
                        {"pictures before the first sequence header", leading},
                        {"GOPs of one picture at 60000/1001", shortGops}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEntriesMatchReference(SyntheticVideo(c.video), ESourceKind::Video);
  }
  SCOPED_TRACE("clip25.ves");
  ExpectEntriesMatchReference(TestDataBytes(L"clip25.ves"), ESourceKind::Video);
}

TEST(StreamTimeline, EntryPointsOfAudioMatchTheReference) {
  ExpectEntriesMatchReference(TestDataBytes(L"tone.aes"), ESourceKind::Audio);
  ExpectEntriesMatchReference(SyntheticAudio(32000, 1, 50), ESourceKind::Audio);
}

// Damage in an audio stream: the walk finds its sync again at the next header that a consistent
// one follows and goes on counting, the same however the bytes arrive. Counts and durations by
// hand (a frame of 1152 samples lasts 368,640 / 338,688 / 508,032 units of 1/14,112,000 s at
// 44.1 / 48 / 32 kHz; one of 384 at 32 kHz 169,344), the entry points against the reference.
TEST(StreamTimeline, DamagedAudioIsWalkedAgainFromTheNextConsistentHeader) {
  const Bytes tone = TestDataBytes(L"tone.aes");
  const Bytes a = SyntheticAudio(44100, 2, 20);  // 417-byte frames
  const Bytes b = SyntheticAudio(48000, 2, 10);  // 384-byte frames
  // A 44.1 kHz header whose frame ends where a 48 kHz one begins: no sync.
  Bytes fake(417, 0x00);
  fake[0] = 0xFF;
  fake[1] = 0xFD;
  fake[2] = 0x80;
  struct Case {
    const char* name;
    Bytes bytes;
    LONGLONG llFrames;
    LONGLONG llUnits;  // in AUDIO_TIME_UNITS_PER_SECOND
  } cases[] = {
      {"mix.aes", MixedAudio(), MIXED_AUDIO_FRAMES,
       120 * 368640 + 100 * 338688 + 60 * 169344 + 39 * 368640 + 20 * 508032},
      {"tone, 1000 bytes of garbage, tone", JoinedBytes({tone, AudioGarbage(1000), tone}), 766,
       766 * 368640},
      {"garbage before the first frame", JoinedBytes({AudioGarbage(333), a}), 20, 20 * 368640},
      {"a frame header with the forbidden bit rate", JoinedBytes({a, {0xFF, 0xFD, 0xF0, 0x04}, a}),
       40, 40 * 368640},
      {"a frame's header cut out", JoinedBytes({a, Bytes(a.begin() + 4, a.end())}), 39,
       39 * 368640},
      {"a header whose frame is followed by one of another rate", JoinedBytes({a, {0x00}, fake, b}),
       30, 20 * 368640 + 10 * 338688},
      {"free format: the last frame has no follower", SyntheticFreeFormatAudio(48000, 30, 640), 29,
       29 * 338688},
      {"free format after garbage",
       JoinedBytes({AudioGarbage(50), SyntheticFreeFormatAudio(32000, 9, 2881)}), 8, 8 * 508032},
      {"a last frame cut short after garbage",
       JoinedBytes({a, AudioGarbage(10), Bytes(a.begin(), a.begin() + 417 + 100)}), 21,
       21 * 368640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStreamTimeline whole;
    Feed(&whole, c.bytes, ESourceKind::Audio);
    EXPECT_EQ(whole.FrameCount(), c.llFrames);
    EXPECT_EQ(whole.Duration(), ReferenceAudioTime(c.llUnits));
    ExpectEntriesMatchReference(c.bytes, ESourceKind::Audio);
    // Appended a piece at a time, as a writer does.
    for (size_t cbPiece : {size_t(1), size_t(3), size_t(417), size_t(5000)}) {
      CStreamTimeline grown;
      grown.Adopt(CStreamIndex(), ESourceKind::Audio);
      for (size_t i = 0; i < c.bytes.size(); i += cbPiece) {
        const size_t cb = std::min(cbPiece, c.bytes.size() - i);
        ASSERT_HR(S_OK, grown.Consume(c.bytes.data() + i, cb));
      }
      EXPECT_EQ(grown.FrameCount(), c.llFrames) << "pieces of " << cbPiece;
      EXPECT_EQ(grown.Duration(), whole.Duration()) << "pieces of " << cbPiece;
    }
  }
}

// The cases the reference stands for, spelled out: 12 pictures of 46 bytes per GOP, so each GOP
// with its sequence header takes 12 + 8 + 552 = 572 bytes.
TEST(StreamTimeline, EntryPointsByHand) {
  SYNTHETIC_VIDEO everyGop;
  SYNTHETIC_VIDEO oneSequence;
  oneSequence.bSequencePerGroup = false;
  SYNTHETIC_VIDEO leading;
  leading.nLeadingPictures = 5;
  struct Case {
    const char* what;
    const SYNTHETIC_VIDEO* pVideo;
    LONGLONG llTime;
    TIMELINE_ENTRY want;
  };
  const LONGLONG kPicture = 400000;
  const Case cases[] = {
      {"time 0: the file's start", &everyGop, 0, {0, 0, 0, -1}},
      {"exactly on GOP 1: its sequence header",
       &everyGop,
       12 * kPicture,
       {572, 12 * kPicture, 12, -1}},
      {"between GOPs 1 and 2", &everyGop, 20 * kPicture + 7, {572, 12 * kPicture, 12, -1}},
      {"just before GOP 2", &everyGop, 24 * kPicture - 1, {572, 12 * kPicture, 12, -1}},
      {"beyond the end: the last GOP",
       &everyGop,
       1000 * kPicture,
       {7 * 572, 84 * kPicture, 84, -1}},
      {"GOP 1 alone, with the one sequence header",
       &oneSequence,
       13 * kPicture,
       {572, 12 * kPicture, 12, 0}},
      {"GOP 3 alone", &oneSequence, 36 * kPicture, {12 + 3 * 560, 36 * kPicture, 36, 0}},
      {"before the first entry point: the file's start", &leading, 4 * kPicture, {0, 0, 0, -1}},
      {"the first sequence header", &leading, 5 * kPicture, {5 * 46, 5 * kPicture, 5, -1}},
      {"negative: the file's start", &leading, -1, {0, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStreamTimeline timeline;
    Feed(&timeline, SyntheticVideo(*c.pVideo), ESourceKind::Video);
    EXPECT_EQ(Describe(timeline.EntryAt(c.llTime)), Describe(c.want));
  }
}

// A capped index keeps fewer frames: the entry points are kept ones, and the frames between them
// are still placed exactly in a stream of one frame length.
TEST(StreamTimeline, ThinnedAudioStillPlacesEveryFrame) {
  const Bytes bytes = SyntheticAudio(48000, 2, 200);
  CStreamIndex index;
  ASSERT_HR(S_OK, index.Start(ESourceKind::Audio, EScanKernel::Best, 16));
  ASSERT_HR(S_OK, index.Consume(bytes.data(), bytes.size()));
  ASSERT_LE(index.AudioFrames().Count(), 16u);
  ASSERT_GT(index.AudioFrames().WindowLog2(), 0u);
  CStreamTimeline timeline;
  timeline.Adopt(std::move(index), ESourceKind::Audio);
  const LONGLONG kFrame = 240000;  // 1152 samples at 48 kHz
  EXPECT_EQ(timeline.Duration(), 200 * kFrame);
  for (LONGLONG n = 0; n < 200; ++n) {
    LONGLONG t = -1;
    ASSERT_TRUE(timeline.FrameToTime(n, &t));
    EXPECT_EQ(t, n * kFrame);
    const TIMELINE_ENTRY entry = timeline.EntryAt(n * kFrame);
    EXPECT_LE(entry.llFrame, n);
    EXPECT_EQ(entry.llTime, entry.llFrame * kFrame);
    EXPECT_EQ(entry.llOffset, entry.llFrame * 384) << "on a frame header";
  }
}

// --- adopting the probe's index ---------------------------------------------------------------

TEST(StreamTimeline, AnAdoptedIndexGrowsAsOnePassWould) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  ASSERT_GT(clip.size(), 100000u);
  const size_t cut = 100001;  // inside a picture
  CStreamIndex first;
  ASSERT_HR(S_OK, first.Start(ESourceKind::Video));
  ASSERT_HR(S_OK, first.Consume(clip.data(), cut));
  first.ShrinkToFit();
  CStreamTimeline grown;
  grown.Adopt(std::move(first), ESourceKind::Video);
  EXPECT_EQ(grown.IndexedEnd(), static_cast<LONGLONG>(cut));
  EXPECT_LT(grown.Duration(), 100000000);
  ASSERT_HR(S_OK, grown.Consume(clip.data() + cut, clip.size() - cut));
  CStreamTimeline whole;
  Feed(&whole, clip, ESourceKind::Video);
  EXPECT_EQ(grown.Duration(), whole.Duration());
  for (LONGLONG t = 0; t <= 100000000; t += 1000000) {
    EXPECT_EQ(Describe(grown.EntryAt(t)), Describe(whole.EntryAt(t)));
  }
}

TEST(StreamTimeline, AnIndexOfNoKindIsStartedAfreshOrStaysEmpty) {
  CStreamTimeline video;
  video.Adopt(CStreamIndex(), ESourceKind::Video);  // a sidecar described the stream
  EXPECT_EQ(video.Kind(), ESourceKind::Video);
  EXPECT_EQ(video.Index().Kind(), ESourceKind::Other) << "kept as Load gave it";
  EXPECT_EQ(video.IndexedEnd(), 0);
  EXPECT_TRUE(video.Growing());
  EXPECT_EQ(video.Duration(), 0);
  const Bytes clip = TestDataBytes(L"clip25.ves");
  ASSERT_HR(S_OK, video.Consume(clip.data(), clip.size()));
  EXPECT_EQ(video.Duration(), 100000000);

  CStreamTimeline other;
  other.Adopt(CStreamIndex(), ESourceKind::Other);
  EXPECT_FALSE(other.Growing());
  EXPECT_HR(E_UNEXPECTED, other.Consume(clip.data(), clip.size()));
  EXPECT_EQ(other.Duration(), 0);
  EXPECT_EQ(Describe(other.EntryAt(5000000)), Describe(TIMELINE_ENTRY{0, 0, 0, -1}));

  // An audio walk that meets bytes of no frame goes on and finds the frames that follow.
  CStreamTimeline audio;
  const Bytes junk(100, 0x55);
  audio.Adopt(CStreamIndex(), ESourceKind::Audio);
  ASSERT_HR(S_OK, audio.Consume(junk.data(), junk.size()));
  EXPECT_TRUE(audio.Growing());
  const Bytes frames = SyntheticAudio(48000, 2, 3);
  ASSERT_HR(S_OK, audio.Consume(frames.data(), frames.size()));
  EXPECT_EQ(audio.FrameCount(), 3);
  EXPECT_EQ(audio.Duration(), 3 * 240000);
  EXPECT_EQ(Describe(audio.EntryAt(240000)), Describe(TIMELINE_ENTRY{100 + 384, 240000, 1, -1}));
}

}  // namespace
