// The stream index: the fixtures' entry points (offsets on their start codes and frame headers,
// picture and frame numbers, times), the same index from any split of the bytes into pieces and
// from ranges joined, the cap and its thinning on crafted floods, and the memory of a 10-hour
// recording. Each index is also compared with the byte-by-byte reference in tests/support.
#include "core/StreamIndex.h"

#include "TestFiles.h"
#include "ReferenceProbe.h"
#include "TimelineReference.h"
#include "TestHResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// One Consume of all bytes.
CStreamIndex OnePass(const Bytes& bytes, ESourceKind kind, size_t cMax = 0,
                     EScanKernel eKernel = EScanKernel::Best) {
  CStreamIndex index;
  EXPECT_HR(S_OK, index.Start(kind, eKernel, cMax));
  EXPECT_HR(S_OK, index.Consume(bytes.data(), bytes.size()));
  return index;
}

// Consume in pieces of 1 to cbMaxPiece bytes, sizes from a fixed generator.
CStreamIndex InPieces(const Bytes& bytes, ESourceKind kind, size_t cMax, size_t cbMaxPiece,
                      unsigned seed) {
  CStreamIndex index;
  EXPECT_HR(S_OK, index.Start(kind, EScanKernel::Best, cMax));
  const Bytes noise = PatternBytes(bytes.size() + 1, seed);
  size_t i = 0;
  for (size_t n = 0; i < bytes.size(); ++n) {
    const size_t cb = std::min(bytes.size() - i, 1 + (noise[n] * 257u + noise[n + 1]) % cbMaxPiece);
    EXPECT_HR(S_OK, index.Consume(bytes.data() + i, cb));
    i += cb;
  }
  return index;
}

// The video index of [begin, end), started there with the bytes before it.
CStreamIndex Range(const Bytes& bytes, size_t begin, size_t end, size_t cMax) {
  CStreamIndex index;
  const size_t from = begin < 3 ? 0 : begin - 3;
  EXPECT_HR(S_OK, index.Start(ESourceKind::Video, EScanKernel::Best, cMax,
                              static_cast<LONGLONG>(begin), bytes.data() + from, begin - from));
  EXPECT_HR(S_OK, index.Consume(bytes.data() + begin, end - begin));
  return index;
}

void ExpectMatches(const CStreamIndex& index, const REFERENCE_PROBE& want, size_t cbBytes) {
  EXPECT_EQ(CompareWithReference(index, want), "");
  EXPECT_EQ(index.EndOffset(), static_cast<LONGLONG>(cbBytes));
}

void ExpectMatchesReference(const CStreamIndex& index, const Bytes& bytes, ESourceKind kind,
                            size_t cMax) {
  ExpectMatches(index, ReferenceProbe(bytes, kind, cMax), bytes.size());
}

// The video streams the joining and splitting tests use, short enough to split everywhere.
struct VideoCase {
  const char* name;
  Bytes bytes;
};

std::vector<VideoCase> ShortVideoCases() {
  const Bytes sequence = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x15, 0xFF, 0xFF};
  const Bytes group = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
  const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F};
  return {
      {"GOPs", RepeatedBytes(JoinedBytes({sequence, group, picture, picture, picture}), 6)},
      {"rate byte last", JoinedBytes({picture, {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x14}})},
      {"rate byte cut", JoinedBytes({picture, {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00}})},
      {"flood of B8", RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 40)},
      {"zero stuffing", RepeatedBytes({0x00, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0x00}, 12)},
      {"random 00/01/B3/B8", DrawnBytes(150, {0x00, 0x01, 0xB3, 0xB8}, 4)},
  };
}

// --- the fixtures --------------------------------------------------------------------------------

TEST(StreamIndex, ClipEntryPointsSitOnTheirStartCodesWithThePicturesBefore) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  ASSERT_FALSE(clip.empty());
  const CStreamIndex index = OnePass(clip, ESourceKind::Video);
  EXPECT_EQ(index.Count(), 250);
  EXPECT_EQ(index.FrameRateCode(), 3);
  // A sequence header and a GOP header before every group of 12 pictures (the last has 10).
  const CIndexPoints<STREAM_INDEX_POINT>& sequences = index.SequenceHeaders();
  const CIndexPoints<STREAM_INDEX_POINT>& groups = index.GroupHeaders();
  ASSERT_EQ(sequences.Count(), 21u);
  ASSERT_EQ(groups.Count(), 21u);
  EXPECT_EQ(sequences.WindowLog2(), 0u);
  for (size_t i = 0; i < 21; ++i) {
    SCOPED_TRACE(i);
    const struct {
      const STREAM_INDEX_POINT& point;
      BYTE code;
    } entries[] = {{sequences[i], 0xB3}, {groups[i], 0xB8}};
    for (const auto& entry : entries) {
      const size_t at = static_cast<size_t>(entry.point.llOffset);
      ASSERT_LT(at + 3, clip.size());
      EXPECT_EQ(Bytes(clip.begin() + at, clip.begin() + at + 4),
                (Bytes{0x00, 0x00, 0x01, entry.code}));
      EXPECT_EQ(entry.point.llPictures, static_cast<LONGLONG>(12 * i));
    }
    EXPECT_LT(sequences[i].llOffset, groups[i].llOffset);
  }
  ExpectMatchesReference(index, clip, ESourceKind::Video, 0);
}

TEST(StreamIndex, ToneFramesSitOnTheirHeadersWithFramesAndTimeBefore) {
  const Bytes tone = TestDataBytes(L"tone.aes");
  ASSERT_FALSE(tone.empty());
  const CStreamIndex index = OnePass(tone, ESourceKind::Audio);
  EXPECT_EQ(index.Count(), 383);
  const CIndexPoints<AUDIO_INDEX_POINT>& frames = index.AudioFrames();
  ASSERT_EQ(frames.Count(), 383u);
  // 44.1 kHz Layer II: 1152 samples a frame, 417 or 418 bytes with padding.
  const LONGLONG llFrameTime = 1152 * (AUDIO_TIME_UNITS_PER_SECOND / 44100);
  for (size_t i = 0; i < frames.Count(); ++i) {
    SCOPED_TRACE(i);
    const AUDIO_INDEX_POINT& frame = frames[i];
    ASSERT_LT(static_cast<size_t>(frame.llOffset) + 1, tone.size());
    EXPECT_EQ(tone[frame.llOffset], 0xFF);
    EXPECT_EQ(tone[frame.llOffset + 1] & 0xFE, 0xFC);  // MPEG-1 Layer II
    EXPECT_EQ(frame.llFrame, static_cast<LONGLONG>(i));
    EXPECT_EQ(frame.llTime, static_cast<LONGLONG>(i) * llFrameTime);
    EXPECT_EQ(frame.dwSamplingHz, 44100u);
    EXPECT_EQ(frame.dwSamplesPerFrame, 1152u);
    const LONGLONG llNext =
        i + 1 < frames.Count() ? frames[i + 1].llOffset : static_cast<LONGLONG>(tone.size());
    EXPECT_TRUE(llNext - frame.llOffset == 417 || llNext - frame.llOffset == 418);
  }
  // 383 frames of 1152 samples at 44.1 kHz: 10.0048979... s.
  EXPECT_EQ(index.AudioTime() * 10000000 / AUDIO_TIME_UNITS_PER_SECOND, 100048979);
  ExpectMatchesReference(index, tone, ESourceKind::Audio, 0);
}

// --- any split of the bytes ----------------------------------------------------------------------

// Free-format headers 4 bytes apart, each of another kind than the 1,151 before it (layer, CRC,
// rate, byte 3), so none has one like it within a frame's reach: no frame, however many are
// scanned at once.
Bytes ManyFreeHeaders() {
  Bytes bytes;
  for (unsigned i = 0; i < 3000; ++i) {
    const unsigned k = i % 1152;
    const BYTE b1 = static_cast<BYTE>(0xF8 | ((k % 3 + 1) << 1) | (k / 3 % 2));
    const BYTE b2 = static_cast<BYTE>((k / 6 % 3) << 2);
    const BYTE b3 = static_cast<BYTE>((k / 18 % 4) << 6 | (k / 72));
    bytes.insert(bytes.end(), {0xFF, b1, b2, b3});
  }
  return bytes;
}

TEST(StreamIndex, PiecesOfAnySizeGiveTheOnePassIndex) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  const Bytes tone = TestDataBytes(L"tone.aes");
  struct Case {
    const char* name;
    Bytes bytes;
    ESourceKind kind;
    size_t cMax;
  } cases[] = {
      {"clip25.ves", clip, ESourceKind::Video, 0},
      {"clip25.ves, cap 5", clip, ESourceKind::Video, 5},
      {"tone.aes", tone, ESourceKind::Audio, 0},
      {"tone.aes three times, cap 7", RepeatedBytes(tone, 3), ESourceKind::Audio, 7},
      {"tone.aes then garbage", JoinedBytes({tone, DrawnBytes(3000, {0xFF, 0xFD, 0x80}, 2)}),
       ESourceKind::Audio, 0},
      {"mix.aes", MixedAudio(), ESourceKind::Audio, 0},
      {"mix.aes, cap 9", MixedAudio(), ESourceKind::Audio, 9},
      {"free format", SyntheticFreeFormatAudio(44100, 50, 700), ESourceKind::Audio, 0},
      {"free-format headers of ever-changing kinds, tone.aes",
       JoinedBytes({ManyFreeHeaders(), tone}), ESourceKind::Audio, 0},
      {"garbage of headers, tone.aes",
       JoinedBytes({DrawnBytes(5000, {0xFF, 0xFD, 0xFC, 0x80, 0x04, 0x00}, 4), tone}),
       ESourceKind::Audio, 0},
      {"random 00/01", DrawnBytes(200000, {0x00, 0x01}, 3), ESourceKind::Video, 0},
      {"B8 flood, cap 100", RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 20000), ESourceKind::Video,
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const REFERENCE_PROBE want = ReferenceProbe(c.bytes, c.kind, c.cMax);
    ExpectMatches(OnePass(c.bytes, c.kind, c.cMax), want, c.bytes.size());
    for (size_t cbMaxPiece : {size_t(1), size_t(5), size_t(700), size_t(70000)}) {
      for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("pieces up to " + std::to_string(cbMaxPiece) + ", seed " +
                     std::to_string(seed));
        ExpectMatches(InPieces(c.bytes, c.kind, c.cMax, cbMaxPiece, seed), want, c.bytes.size());
      }
    }
  }
}

// Two ranges split at every offset, and three with a middle of 0 to 4 bytes: the joined index is
// the one-pass index, also when the first sequence header's rate byte lies in a later range and
// when thinning has gone further in one range than in the other.
TEST(StreamIndex, RangesJoinedAtAnyOffsetGiveTheOnePassIndex) {
  for (const VideoCase& c : ShortVideoCases()) {
    for (size_t cMax : {size_t(1), size_t(2), size_t(3), size_t(0)}) {
      SCOPED_TRACE(std::string(c.name) + ", cap " + std::to_string(cMax));
      const size_t n = c.bytes.size();
      const REFERENCE_PROBE want = ReferenceProbe(c.bytes, ESourceKind::Video, cMax);
      for (size_t split = 0; split <= n; ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        CStreamIndex joined = Range(c.bytes, 0, split, cMax);
        ASSERT_HR(S_OK, joined.Append(Range(c.bytes, split, n, cMax)));
        ExpectMatches(joined, want, n);
        for (size_t middle = 0; middle <= 4 && split + middle <= n; ++middle) {
          CStreamIndex three = Range(c.bytes, 0, split, cMax);
          ASSERT_HR(S_OK, three.Append(Range(c.bytes, split, split + middle, cMax)));
          ASSERT_HR(S_OK, three.Append(Range(c.bytes, split + middle, n, cMax)));
          ExpectMatches(three, want, n);
        }
        if (HasFailure()) return;
      }
    }
  }
}

TEST(StreamIndex, JoiningRefusesWhatDoesNotFollow) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  CStreamIndex first = Range(clip, 0, 1000, 0);
  EXPECT_HR(E_INVALIDARG, first.Append(Range(clip, 1001, 2000, 0)));
  CStreamIndex audio;
  ASSERT_HR(S_OK, audio.Start(ESourceKind::Audio));
  CStreamIndex audioNext;
  ASSERT_HR(S_OK, audioNext.Start(ESourceKind::Audio));
  EXPECT_HR(E_INVALIDARG, audio.Append(audioNext));
  // Started with other bytes before it than those first consumed last: another file.
  CStreamIndex other;
  const BYTE abOther[3] = {clip[997], clip[998], static_cast<BYTE>(clip[999] ^ 1)};
  ASSERT_HR(S_OK, other.Start(ESourceKind::Video, EScanKernel::Best, 0, 1000, abOther, 3));
  EXPECT_HR(E_INVALIDARG, first.Append(other));
  EXPECT_HR(S_OK, first.Append(Range(clip, 1000, 2000, 0)));
  EXPECT_EQ(first.EndOffset(), 2000);
  // An index that has consumed nothing yet takes the next one's bytes before as its own, so
  // the range before it is compared with them.
  CStreamIndex empty;
  ASSERT_HR(S_OK, empty.Start(ESourceKind::Video, EScanKernel::Best, 0, 2000));
  ASSERT_HR(S_OK, empty.Append(Range(clip, 2000, 3000, 0)));
  EXPECT_HR(S_OK, first.Append(empty));
  EXPECT_EQ(first.EndOffset(), 3000);
  CStreamIndex emptyOther;
  ASSERT_HR(S_OK, emptyOther.Start(ESourceKind::Video, EScanKernel::Best, 0, 3000));
  const BYTE abWrong[3] = {static_cast<BYTE>(clip[2997] ^ 1), clip[2998], clip[2999]};
  ASSERT_HR(S_OK, other.Start(ESourceKind::Video, EScanKernel::Best, 0, 3000, abWrong, 3));
  ASSERT_HR(S_OK, emptyOther.Append(other));
  EXPECT_HR(E_INVALIDARG, first.Append(emptyOther));

  CStreamIndex index;
  const BYTE abBefore[4] = {};
  EXPECT_HR(E_INVALIDARG, index.Start(ESourceKind::Video, EScanKernel::Best, 0, 10, abBefore, 4));
}

// --- the cap -------------------------------------------------------------------------------------

// A file of nothing but GOP header codes keeps the cap's worth, evenly spread, in bounded memory;
// so does a flood of audio frames.
TEST(StreamIndex, FloodsStayWithinTheCap) {
  const Bytes flood = RepeatedBytes({0x00, 0x00, 0x01, 0xB8}, 1 << 20);  // 4 MiB, 2^20 codes
  const CStreamIndex video = OnePass(flood, ESourceKind::Video);
  EXPECT_EQ(video.GroupHeaders().Count(), CStreamIndex::CAP_VIDEO_POINTS);
  EXPECT_EQ(video.GroupHeaders().WindowLog2(), 5u);  // one point per 32 bytes
  EXPECT_LE(video.MemoryBytes(), (2u << 20) + 4096);
  ExpectMatchesReference(video, flood, ESourceKind::Video, 0);

  // The smallest Layer I frame: 32 bytes at 32 kbit/s and 48 kHz.
  Bytes frame = {0xFF, 0xFF, 0x14, 0x00};
  frame.resize(32, 0x00);
  const Bytes frames = RepeatedBytes(frame, 1 << 18);
  const CStreamIndex audio = OnePass(frames, ESourceKind::Audio);
  EXPECT_EQ(audio.Count(), 1 << 18);
  EXPECT_EQ(audio.AudioFrames().Count(), CStreamIndex::CAP_AUDIO_POINTS);
  EXPECT_LE(audio.MemoryBytes(), (2u << 20) + 4096);
  ExpectMatchesReference(audio, frames, ESourceKind::Audio, 0);
}

// The census of a list's points counts the windows of 2^k bytes that hold one at every k, over
// all the points given whatever the list kept, and joined from parts as from the whole: offsets
// near 0, far apart, at the top of the range, and neighbours.
TEST(StreamIndex, CensusCountsTheWindowsAtEveryWidth) {
  const std::vector<LONGLONG> offsets = {0,
                                         1,
                                         2,
                                         3,
                                         64,
                                         65,
                                         4095,
                                         4096,
                                         1ll << 20,
                                         (1ll << 20) + 5,
                                         1ll << 40,
                                         1ll << 41,
                                         1ll << 62,
                                         (1ll << 62) + 1,
                                         LLONG_MAX - 1,
                                         LLONG_MAX};
  CIndexPoints<STREAM_INDEX_POINT> list(3);
  CWindowCensus head, tail;
  for (size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_HR(S_OK, list.Add({offsets[i], 0}));
    (i < 7 ? head : tail).Add(offsets[i]);
  }
  head.Append(tail);
  EXPECT_TRUE(head == list.Census());
  for (unsigned k = 0; k < 64; ++k) {
    ULONGLONG llWindows = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
      llWindows += i == 0 || (static_cast<ULONGLONG>(offsets[i - 1]) >> k) !=
                                 (static_cast<ULONGLONG>(offsets[i]) >> k);
    }
    EXPECT_EQ(list.Census().WindowsAt(k), llWindows) << "k " << k;
  }
  // The list of cap 3 settled at the least window that fits, as the census says.
  EXPECT_EQ(list.WindowLog2(), list.Census().LeastFitting(3));
  EXPECT_EQ(list.Census().LeastFitting(offsets.size()), 0u);
  EXPECT_EQ(CWindowCensus().WindowsAt(0), 0u);
}

// 10 hours at 25 pictures per second, a sequence header and a GOP header before every 12
// pictures: every entry point is kept, in about 2 MiB once the index is complete.
TEST(StreamIndex, TenHourRecordingKeepsEveryEntryPointInAbout2MiB) {
  const size_t cGroups = 10 * 3600 * 25 / 12;
  const Bytes stream = RecordingBytes(cGroups);
  CStreamIndex index = OnePass(stream, ESourceKind::Video);
  index.ShrinkToFit();
  EXPECT_EQ(index.Count(), static_cast<LONGLONG>(cGroups * 12));
  EXPECT_EQ(index.SequenceHeaders().Count(), cGroups);
  EXPECT_EQ(index.GroupHeaders().Count(), cGroups);
  EXPECT_EQ(index.GroupHeaders().WindowLog2(), 0u);
  EXPECT_LE(index.MemoryBytes(), 2 * cGroups * sizeof(STREAM_INDEX_POINT) + 4096);
  EXPECT_LT(index.MemoryBytes(), size_t(5) << 19);  // 2.5 MiB
  ExpectMatchesReference(index, stream, ESourceKind::Video, 0);
}

}  // namespace
