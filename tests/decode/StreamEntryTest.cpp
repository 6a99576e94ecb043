// Decoding from entry points against the whole file decoded: every sequence and GOP header of
// every video fixture (open and closed GOPs, with and without repeated sequence headers) and
// frame headers of the audio fixtures; entry points that are none; and the video header scan.
#include "StreamEntry.h"

#include <gtest/gtest.h>

#include "DecodeTestUtil.h"

namespace {

std::vector<std::string> VideoStreams() {
  std::vector<std::string> paths = {CommittedPath("clip25.ves")};
  for (const CVideoFixture& f : g_aVideoFixtures) paths.push_back(GeneratedPath(f.pszName));
  return paths;
}

std::vector<std::string> AudioStreams() {
  std::vector<std::string> paths = {CommittedPath("tone.aes")};
  for (const CAudioFixture& f : g_aAudioFixtures) paths.push_back(GeneratedPath(f.pszName));
  return paths;
}

TEST(StreamEntry, EveryVideoEntryPointGivesTheWholeFilesPicture) {
  int openGopEntries = 0;  // entries whose GOP displays B-pictures before its I-picture
  for (const std::string& path : VideoStreams()) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = FileBytes(path);
    const CDecodeRun whole = DecodeWhole(EStreamKind::Video, bytes);
    ASSERT_EQ(whole.error, "");
    const std::vector<CVideoHeader> headers = ScanVideoHeaders(bytes.data(), bytes.size());
    CEntryPointDecoder decoder;
    ASSERT_EQ(decoder.Open(path), "");
    int64_t llPicturesBefore = 0;
    int entries = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
      const CVideoHeader& h = headers[i];
      if (h.bCode == VIDEO_PICTURE) {
        ++llPicturesBefore;
        continue;
      }
      SCOPED_TRACE(h.llOffset);
      ++entries;
      CEntryFrame entry = {};
      CDecodeStats rest;
      // The rest of the file is decoded from every third entry point only, to keep this fast.
      const bool bRest = entries % 3 == 1;
      ASSERT_EQ(decoder.DecodeFrom(h.llOffset, &entry, bRest ? &rest : nullptr), "");
      EXPECT_EQ(entry.nDecodedBefore, 0);
      ASSERT_GE(entry.llWholeIndex, 0);
      ASSERT_LT(entry.llWholeIndex, static_cast<int64_t>(whole.frames.size()));
      EXPECT_EQ(entry.ullChecksum, whole.frames[entry.llWholeIndex].ullChecksum);
      // The documented place of the GOP's I-picture: pictures before + its temporal_reference.
      size_t j = i;
      while (headers[j].bCode != VIDEO_PICTURE) ++j;
      EXPECT_EQ(headers[j].nPictureType, 1);
      EXPECT_EQ(entry.llWholeIndex, llPicturesBefore + headers[j].nTemporalReference);
      if (h.bCode == VIDEO_GOP_HEADER && headers[j].nTemporalReference > 0) ++openGopEntries;
      // The rest of the file decodes without error: the whole file's pictures from the
      // I-picture on, the open GOP's leading B-pictures dropped without an error.
      if (bRest) {
        EXPECT_EQ(rest.llErrors, 0) << rest.firstError;
        EXPECT_EQ(rest.llFrames, whole.stats.llFrames - entry.llWholeIndex);
      }
    }
    EXPECT_GE(entries, 2);
  }
  EXPECT_GT(openGopEntries, 0);
}

TEST(StreamEntry, AudioEntryPointsGiveTheWholeFilesSecondFrame) {
  for (const std::string& path : AudioStreams()) {
    SCOPED_TRACE(path);
    const CDecodeRun whole = DecodeWhole(EStreamKind::Audio, FileBytes(path));
    ASSERT_EQ(whole.error, "");
    const size_t n = whole.frames.size();
    ASSERT_GT(n, 10u);
    CEntryPointDecoder decoder;
    ASSERT_EQ(decoder.Open(path), "");
    for (size_t k : {size_t{0}, size_t{1}, size_t{7}, n / 2, n - 2}) {
      SCOPED_TRACE(k);
      CEntryFrame entry = {};
      CDecodeStats rest;
      ASSERT_EQ(decoder.DecodeFrom(whole.frames[k].llOffset, &entry, &rest), "");
      EXPECT_EQ(entry.nDecodedBefore, 1);
      EXPECT_EQ(entry.llWholeIndex, static_cast<int64_t>(k + 1));
      EXPECT_EQ(entry.ullChecksum, whole.frames[k + 1].ullChecksum);
      EXPECT_EQ(rest.llErrors, 0) << rest.firstError;
      EXPECT_EQ(rest.llFrames, static_cast<int64_t>(n - k));
    }
  }
}

TEST(StreamEntry, OffsetsThatAreNoEntryPointAreRefused) {
  const std::vector<uint8_t> bytes = FileBytes(GeneratedPath("gop-open.ves"));
  int64_t llPicture = -1;
  for (const CVideoHeader& h : ScanVideoHeaders(bytes.data(), bytes.size()))
    if (h.bCode == VIDEO_PICTURE) llPicture = h.llOffset;
  const CDecodeRun audio = DecodeWhole(EStreamKind::Audio, FileBytes(CommittedPath("tone.aes")));
  ASSERT_GE(audio.frames.size(), 2u);
  CEntryPointDecoder video, tone;
  ASSERT_EQ(video.Open(GeneratedPath("gop-open.ves")), "");
  ASSERT_EQ(tone.Open(CommittedPath("tone.aes")), "");
  struct CCase {
    const char* pszWhat;
    const CEntryPointDecoder* pDecoder;
    int64_t llOffset;
  };
  const CCase cases[] = {
      {"inside a sequence header", &video, 1},
      {"a picture start code", &video, llPicture},
      {"negative", &video, -1},
      {"past the end", &video, static_cast<int64_t>(bytes.size()) + 4},
      {"inside an audio frame", &tone, audio.frames[1].llOffset + 5},
      {"the last audio frame: no second frame", &tone, audio.frames.back().llOffset},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    CEntryFrame entry = {12345, 7, 99};
    EXPECT_NE(c.pDecoder->DecodeFrom(c.llOffset, &entry), "");
    EXPECT_EQ(entry.ullChecksum, 12345u);  // left as it was
  }
}

TEST(StreamEntry, OpenRefusesWhatIsNoStream) {
  const std::string paths[] = {CommittedPath("CMakeLists.txt"), GeneratedPath("missing.ves")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    CEntryPointDecoder decoder;
    EXPECT_NE(decoder.Open(path), "");
    CEntryFrame entry = {};
    EXPECT_NE(decoder.DecodeFrom(0, &entry), "");
  }
}

TEST(StreamEntry, ScanVideoHeaders) {
  const std::vector<uint8_t> bytes = {
      0x00, 0x00, 0x01, 0xB3, 0x0A, 0x00, 0x78, 0x15,        // sequence: 160x120, frame_rate_code 5
      0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40,  // GOP after a zero byte: closed
      0x00, 0x00, 0x01, 0x00, 0x00, 0x4F, 0xFF,              // picture: temporal_reference 1, I
      0x00, 0x00, 0x01, 0x01, 0x12,                          // a slice: no header of interest
      0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x20,        // GOP: open, broken link
      0x00, 0x00, 0x01, 0x00, 0x03, 0x5A,                    // picture: temporal_reference 13, B
      0x00, 0x00, 0x01, 0xB2, 0x41,                          // user data
      0x00, 0x00, 0x01, 0xB3, 0x0A, 0x00, 0x78,              // a sequence header cut off by the end
  };
  const std::vector<CVideoHeader> headers = ScanVideoHeaders(bytes.data(), bytes.size());
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[0].llOffset, 0);
  EXPECT_EQ(headers[0].bCode, VIDEO_SEQUENCE_HEADER);
  EXPECT_EQ(headers[0].nFrameRateCode, 5);
  EXPECT_EQ(headers[1].llOffset, 9);
  EXPECT_EQ(headers[1].bCode, VIDEO_GOP_HEADER);
  EXPECT_TRUE(headers[1].bClosedGop);
  EXPECT_FALSE(headers[1].bBrokenLink);
  EXPECT_EQ(headers[2].llOffset, 17);
  EXPECT_EQ(headers[2].bCode, VIDEO_PICTURE);
  EXPECT_EQ(headers[2].nTemporalReference, 1);
  EXPECT_EQ(headers[2].nPictureType, 1);
  EXPECT_EQ(headers[3].llOffset, 29);
  EXPECT_FALSE(headers[3].bClosedGop);
  EXPECT_TRUE(headers[3].bBrokenLink);
  EXPECT_EQ(headers[4].llOffset, 37);
  EXPECT_EQ(headers[4].nTemporalReference, 13);
  EXPECT_EQ(headers[4].nPictureType, 3);
}

}  // namespace
