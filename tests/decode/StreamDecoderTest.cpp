// CStreamDecoder on the committed fixtures and on those made with ffmpeg in the build tree: what
// it counts and reports, the same frames whatever the chunk boundaries of the fed bytes, where
// each frame's packet begins, and damaged bytes counted as errors.
#include "StreamDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "DecodeTestUtil.h"
#include "StreamEntry.h"

namespace {

struct CStreamCase {
  std::string path;
  EStreamKind kind;
  bool bByteByByte;  // one of those also fed one byte at a time
};

// Every fixture, committed and generated.
std::vector<CStreamCase> AllStreams() {
  std::vector<CStreamCase> cases = {{CommittedPath("clip25.ves"), EStreamKind::Video, true},
                                    {CommittedPath("tone.aes"), EStreamKind::Audio, true}};
  for (const CVideoFixture& f : g_aVideoFixtures)
    cases.push_back({GeneratedPath(f.pszName), EStreamKind::Video,
                     std::string(f.pszName) == "gop-open-oneseq.ves"});
  for (const CAudioFixture& f : g_aAudioFixtures)
    cases.push_back({GeneratedPath(f.pszName), EStreamKind::Audio,
                     std::string(f.pszName) == "mp2-48k-stereo.aes"});
  return cases;
}

TEST(StreamDecoder, CommittedVideoFixture) {
  const CDecodeRun run = DecodeWhole(EStreamKind::Video, FileBytes(CommittedPath("clip25.ves")));
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.stats.llFrames, 250);
  EXPECT_EQ(run.stats.llPackets, 250);
  EXPECT_EQ(run.stats.llErrors, 0) << run.stats.firstError;
  EXPECT_EQ(run.stats.nWidth, 176);
  EXPECT_EQ(run.stats.nHeight, 144);
  EXPECT_EQ(run.stats.nFrameRateNum, 25);
  EXPECT_EQ(run.stats.nFrameRateDen, 1);
}

TEST(StreamDecoder, CommittedAudioFixture) {
  const CDecodeRun run = DecodeWhole(EStreamKind::Audio, FileBytes(CommittedPath("tone.aes")));
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.stats.llFrames, 383);
  EXPECT_EQ(run.stats.llErrors, 0) << run.stats.firstError;
  EXPECT_EQ(run.stats.nSampleRate, 44100);
  EXPECT_EQ(run.stats.nChannels, 1);
  EXPECT_EQ(run.stats.llSamples, 383 * 1152);
}

TEST(StreamDecoder, GeneratedVideoFixtures) {
  for (const CVideoFixture& f : g_aVideoFixtures) {
    SCOPED_TRACE(f.pszName);
    const std::vector<uint8_t> bytes = FileBytes(GeneratedPath(f.pszName));
    const CDecodeRun run = DecodeWhole(EStreamKind::Video, bytes);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.stats.llFrames, f.nPictures);
    EXPECT_EQ(run.stats.llErrors, 0) << run.stats.firstError;
    EXPECT_EQ(run.stats.nWidth, f.nWidth);
    EXPECT_EQ(run.stats.nHeight, f.nHeight);
    EXPECT_EQ(run.stats.nFrameRateNum, f.nRateNum);
    EXPECT_EQ(run.stats.nFrameRateDen, f.nRateDen);
    EXPECT_EQ(run.stats.llBytesFed, static_cast<int64_t>(bytes.size()));
  }
}

TEST(StreamDecoder, GeneratedAudioFixtures) {
  for (const CAudioFixture& f : g_aAudioFixtures) {
    SCOPED_TRACE(f.pszName);
    const CDecodeRun run = DecodeWhole(EStreamKind::Audio, FileBytes(GeneratedPath(f.pszName)));
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.stats.llFrames, f.nFrames);
    EXPECT_EQ(run.stats.llErrors, 0) << run.stats.firstError;
    EXPECT_EQ(run.stats.nSampleRate, f.nSampleRate);
    EXPECT_EQ(run.stats.nChannels, f.nChannels);
    EXPECT_EQ(run.stats.llSamples, int64_t{f.nFrames} * 1152);
  }
}

// The generated video fixtures have the structure they were made for, so the tests that rely on
// open or closed GOPs, B-pictures or repeated sequence headers get them.
TEST(StreamDecoder, GeneratedVideoFixtureStructure) {
  for (const CVideoFixture& f : g_aVideoFixtures) {
    SCOPED_TRACE(f.pszName);
    const std::vector<uint8_t> bytes = FileBytes(GeneratedPath(f.pszName));
    int sequences = 0, gops = 0, openGops = 0, pictures = 0, bPictures = 0;
    bool bSequenceBeforeEveryGop = true;
    uint8_t bPrevious = 0;
    for (const CVideoHeader& h : ScanVideoHeaders(bytes.data(), bytes.size())) {
      if (h.bCode == VIDEO_SEQUENCE_HEADER) {
        ++sequences;
        EXPECT_EQ(h.nFrameRateCode, f.nFrameRateCode);
      } else if (h.bCode == VIDEO_GOP_HEADER) {
        ++gops;
        if (!h.bClosedGop) ++openGops;
        EXPECT_FALSE(h.bBrokenLink);
        if (bPrevious != VIDEO_SEQUENCE_HEADER) bSequenceBeforeEveryGop = false;
      } else {
        ++pictures;
        if (h.nPictureType == 3) ++bPictures;
      }
      bPrevious = h.bCode;
    }
    EXPECT_EQ(pictures, f.nPictures);
    EXPECT_GE(gops, 3);
    EXPECT_GE(gops, (f.nPictures + f.nGopSize - 1) / f.nGopSize);
    if (f.bSequenceHeaderPerGop) {
      EXPECT_EQ(sequences, gops);
      EXPECT_TRUE(bSequenceBeforeEveryGop);
    } else {
      EXPECT_EQ(sequences, 1);
    }
    // The encoder closes the first GOP of a stream in either mode.
    EXPECT_EQ(openGops, f.bClosedGops ? 0 : gops - 1);
    if (f.nBPictures > 0)
      EXPECT_GT(bPictures, 0);
    else
      EXPECT_EQ(bPictures, 0);
  }
}

// Chunks of 1 byte to 100 KiB, log-uniformly, so that many are tiny and a few hold many packets,
// and 1 byte at a time.
TEST(StreamDecoder, RandomChunksGiveTheSameFramesAsOneFeed) {
  for (const CStreamCase& c : AllStreams()) {
    SCOPED_TRACE(c.path);
    const std::vector<uint8_t> bytes = FileBytes(c.path);
    const CDecodeRun whole = DecodeWhole(c.kind, bytes);
    ASSERT_EQ(whole.error, "");
    ASSERT_GT(whole.frames.size(), 0u);
    // Seed 0: one byte at a time (for a few streams: it is slow under the sanitizers); the
    // others random sizes.
    for (unsigned seed = c.bByteByByte ? 0 : 1; seed <= 3; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 random(seed);
      std::uniform_real_distribution<double> exponent(0.0, 16.65);  // 2^16.65 is 100 KiB
      const CDecodeRun chunked = DecodeBytes(c.kind, bytes, [&] {
        return seed == 0 ? 1 : static_cast<size_t>(std::exp2(exponent(random)));
      });
      EXPECT_EQ(chunked.error, "");
      EXPECT_EQ(chunked.stats.llErrors, 0) << chunked.stats.firstError;
      EXPECT_EQ(chunked.stats.llFrames, whole.stats.llFrames);
      EXPECT_TRUE(chunked.frames == whole.frames);
    }
  }
}

// The frame's offset is where its packet begins: at a start code of its picture (video) or at
// its frame header (audio), each packet giving one frame, in stream order from offset 0; and each
// packet ends where the next begins.
TEST(StreamDecoder, FrameOffsetsAreWhereTheirPacketsBegin) {
  for (const CStreamCase& c : AllStreams()) {
    SCOPED_TRACE(c.path);
    const std::vector<uint8_t> bytes = FileBytes(c.path);
    const CDecodeRun run = DecodeWhole(c.kind, bytes);
    ASSERT_EQ(run.error, "");
    std::vector<int64_t> offsets(run.frames.size(), -1);
    std::vector<int64_t> ends(run.frames.size(), -1);
    for (const CFrameRecord& f : run.frames) {
      ASSERT_GE(f.llPacketIndex, 0);
      ASSERT_LT(f.llPacketIndex, static_cast<int64_t>(offsets.size()));
      EXPECT_EQ(offsets[f.llPacketIndex], -1) << "two frames from packet " << f.llPacketIndex;
      offsets[f.llPacketIndex] = f.llOffset;
      ends[f.llPacketIndex] = f.llEnd;
      EXPECT_GT(f.llEnd, f.llOffset);
      EXPECT_LE(f.llEnd, static_cast<int64_t>(bytes.size()));
      ASSERT_GE(f.llOffset, 0);
      ASSERT_LT(f.llOffset + 4, static_cast<int64_t>(bytes.size()));
      const uint8_t* p = bytes.data() + f.llOffset;
      if (c.kind == EStreamKind::Video) {
        EXPECT_TRUE(
            p[0] == 0 && p[1] == 0 && p[2] == 1 &&
            (p[3] == VIDEO_SEQUENCE_HEADER || p[3] == VIDEO_GOP_HEADER || p[3] == VIDEO_PICTURE))
            << "offset " << f.llOffset;
      } else {
        EXPECT_TRUE(p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) << "offset " << f.llOffset;
      }
    }
    EXPECT_EQ(offsets.front(), 0);
    for (size_t i = 1; i < offsets.size(); ++i) {
      EXPECT_LT(offsets[i - 1], offsets[i]) << i;
      EXPECT_EQ(ends[i - 1], offsets[i]) << i;
    }
    if (c.kind == EStreamKind::Audio) {
      for (size_t i = 0; i < run.frames.size(); ++i)
        EXPECT_EQ(run.frames[i].llPacketIndex, static_cast<int64_t>(i));
    }
  }
}

TEST(StreamDecoder, HeldBackPacketWaitsForMoreBytesOrFlush) {
  const std::vector<uint8_t> bytes = FileBytes(CommittedPath("clip25.ves"));
  const std::vector<CVideoHeader> headers = ScanVideoHeaders(bytes.data(), bytes.size());
  CStreamDecoder decoder(EStreamKind::Video);
  int64_t llFrames = 0;
  decoder.SetFrameCallback([&](const CDecodedFrame&) { ++llFrames; });
  // Up to the middle of the 11th picture: ten pictures are complete, their frames partly still
  // in the decoder's reordering delay.
  int pictures = 0;
  size_t cbCut = 0;
  for (const CVideoHeader& h : headers)
    if (h.bCode == VIDEO_PICTURE && ++pictures == 11) cbCut = static_cast<size_t>(h.llOffset) + 40;
  ASSERT_GT(cbCut, 0u);
  ASSERT_EQ(decoder.Feed(bytes.data(), cbCut), "");
  EXPECT_EQ(decoder.Stats().llPackets, 10);
  EXPECT_LE(llFrames, 10);
  ASSERT_EQ(decoder.Feed(bytes.data() + cbCut, bytes.size() - cbCut), "");
  EXPECT_EQ(decoder.Stats().llPackets, 249);  // the last waits for the end
  ASSERT_EQ(decoder.Flush(), "");
  EXPECT_EQ(decoder.Stats().llPackets, 250);
  EXPECT_EQ(llFrames, 250);
  EXPECT_EQ(decoder.Stats().llErrors, 0);
  EXPECT_NE(decoder.Feed(bytes.data(), 1), "");
}

// A start again in the middle of a picture (a flush after a cut sample): the held-back part is
// dropped and counted, the frames still delayed never come out, and the whole file fed after it
// decodes as on its own, at offsets that go on counting from the dropped bytes. After an end of
// stream, which lets every frame out, the file decodes again from the start, and Flush still ends.
TEST(StreamDecoder, StartAgainDropsWhatIsHeldAndDecodesAnew) {
  const std::vector<uint8_t> bytes = FileBytes(CommittedPath("clip25.ves"));
  const CDecodeRun whole = DecodeWhole(EStreamKind::Video, bytes);
  ASSERT_EQ(whole.error, "");
  const std::vector<CVideoHeader> headers = ScanVideoHeaders(bytes.data(), bytes.size());
  int pictures = 0;
  size_t cbCut = 0;
  for (const CVideoHeader& h : headers)
    if (h.bCode == VIDEO_PICTURE && ++pictures == 11) cbCut = static_cast<size_t>(h.llOffset) + 40;
  ASSERT_GT(cbCut, 0u);

  CStreamDecoder decoder(EStreamKind::Video);
  std::vector<CFrameRecord> frames;
  decoder.SetFrameCallback([&](const CDecodedFrame& frame) {
    frames.push_back({frame.Checksum(), frame.llPacketIndex, frame.llOffset, frame.llEnd});
  });
  EXPECT_EQ(decoder.StartAgain(), "");  // nothing fed: nothing to start again
  EXPECT_EQ(decoder.Stats().llRestarts, 0);
  ASSERT_EQ(decoder.Feed(bytes.data(), cbCut), "");
  const size_t before = frames.size();
  ASSERT_LT(before, 10u) << "frames still delayed";
  ASSERT_EQ(decoder.StartAgain(), "");
  EXPECT_EQ(decoder.Stats().llRestarts, 1);
  // The ten whole pictures were parsed; the 11th's packet, from its first start code, was held.
  const auto eleventh = std::find_if(whole.frames.begin(), whole.frames.end(),
                                     [](const CFrameRecord& f) { return f.llPacketIndex == 10; });
  ASSERT_NE(eleventh, whole.frames.end());
  EXPECT_EQ(decoder.Stats().llBytesDropped, static_cast<int64_t>(cbCut) - eleventh->llOffset);
  ASSERT_EQ(frames.size(), before);
  ASSERT_EQ(decoder.Feed(bytes.data(), bytes.size()), "");
  ASSERT_EQ(decoder.EndOfStream(), "");
  ASSERT_EQ(frames.size(), before + whole.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    const CFrameRecord& f = frames[before + i];
    EXPECT_EQ(f.ullChecksum, whole.frames[i].ullChecksum) << i;
    EXPECT_EQ(f.llOffset, whole.frames[i].llOffset + static_cast<int64_t>(cbCut)) << i;
  }
  ASSERT_EQ(decoder.Feed(bytes.data(), bytes.size()), "");
  ASSERT_EQ(decoder.Flush(), "");
  EXPECT_EQ(frames.size(), before + 2 * whole.frames.size());
  EXPECT_EQ(decoder.Stats().llErrors, 0);
  EXPECT_EQ(decoder.Stats().llRestarts, 2);
  EXPECT_NE(decoder.StartAgain(), "") << "after the end of the stream";
}

TEST(StreamDecoder, NothingFedDecodesNothing) {
  for (EStreamKind kind : {EStreamKind::Video, EStreamKind::Audio}) {
    CStreamDecoder decoder(kind);
    EXPECT_EQ(decoder.Feed(nullptr, 0), "");
    EXPECT_EQ(decoder.Flush(), "");
    EXPECT_EQ(decoder.Stats().llPackets, 0);
    EXPECT_EQ(decoder.Stats().llFrames, 0);
    EXPECT_EQ(decoder.Stats().llErrors, 0);
  }
}

// Damage in the middle of the stream that the decoder can see is counted, with where it was, and
// decoding goes on. (Layer II audio without CRC cannot show damaged sample bits, only damage to
// the frame structure.)
TEST(StreamDecoder, DamagedBytesCountAsErrors) {
  typedef void (*Damage)(std::vector<uint8_t>*, size_t at);
  struct CCase {
    const char* pszWhat;
    const char* pszFile;
    EStreamKind kind;
    Damage damage;
  };
  const CCase cases[] = {
      {"slice bytes overwritten", "clip25.ves", EStreamKind::Video,
       [](std::vector<uint8_t>* p, size_t at) {
         for (size_t i = 0; i < 64; ++i) (*p)[at + 100 + i] = static_cast<uint8_t>(0x5A ^ (i * 37));
       }},
      {"frame header zeroed", "tone.aes", EStreamKind::Audio,
       [](std::vector<uint8_t>* p, size_t at) { (*p)[at] = (*p)[at + 1] = 0; }},
      {"bytes between frames", "tone.aes", EStreamKind::Audio,
       [](std::vector<uint8_t>* p, size_t at) { p->insert(p->begin() + at, 100, 0x5A); }},
      {"frame cut short", "tone.aes", EStreamKind::Audio,
       [](std::vector<uint8_t>* p, size_t at) {
         p->erase(p->begin() + at + 10, p->begin() + at + 200);
       }},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    std::vector<uint8_t> bytes = FileBytes(CommittedPath(c.pszFile));
    const CDecodeRun intact = DecodeWhole(c.kind, bytes);
    ASSERT_EQ(intact.stats.llErrors, 0);
    // At the packet of the middle frame.
    const CFrameRecord& middle = intact.frames[intact.frames.size() / 2];
    c.damage(&bytes, static_cast<size_t>(middle.llOffset));
    const CDecodeRun run = DecodeWhole(c.kind, bytes);
    EXPECT_EQ(run.error, "");
    EXPECT_GT(run.stats.llErrors, 0);
    // At the damaged packet, or at the next one when the damage shows only there.
    EXPECT_GE(run.stats.llFirstErrorOffset, middle.llOffset) << run.stats.firstError;
    EXPECT_LT(run.stats.llFirstErrorOffset, middle.llOffset + 1000) << run.stats.firstError;
    EXPECT_NE(run.stats.firstError.find(std::to_string(run.stats.llFirstErrorOffset)),
              std::string::npos);
    EXPECT_GE(run.stats.llFrames, intact.stats.llFrames - 2);
  }
}

TEST(StreamDecoder, KindForPath) {
  struct CCase {
    const char* pszPath;
    bool bKnown;
    EStreamKind kind;
  };
  const CCase cases[] = {
      {"/a/b.ves", true, EStreamKind::Video},  {"B.VES", true, EStreamKind::Video},
      {"tone.aes", true, EStreamKind::Audio},  {"x.Aes", true, EStreamKind::Audio},
      {"x.mpg", false, EStreamKind::Video},    {"ves", false, EStreamKind::Video},
      {"x.ves.tmp", false, EStreamKind::Video}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.pszPath);
    EStreamKind kind = c.kind == EStreamKind::Video ? EStreamKind::Audio : EStreamKind::Video;
    EXPECT_EQ(StreamKindForPath(c.pszPath, &kind), c.bKnown);
    if (c.bKnown) {
      EXPECT_EQ(kind, c.kind);
    }
  }
}

}  // namespace
