// The stream description at Load: the sidecar record, and the probes of video start codes and
// audio frame headers on the fixtures, on synthetic streams, across block boundaries, and on
// truncated and garbage files.
#include "core/StreamInfoProbe.h"

#include "core/GrowingFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "TestHResult.h"
#include "TimelineReference.h"

namespace {

using Bytes = std::vector<BYTE>;

// Taking an initializer list lets a table entry mix named buffers with braced bytes, as in {two,
// {0x00}, two}. An empty piece adds nothing.
Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

Bytes Repeat(const Bytes& piece, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// cb must not exceed bytes.size(), or the end iterator runs past the buffer.
Bytes Prefix(const Bytes& bytes, size_t cb) { return Bytes(bytes.begin(), bytes.begin() + cb); }

// A plain whole-buffer scan, the reference for the streaming video probe.
void ScanVideo(const Bytes& b, LONGLONG* pllPictures, int32_t* pnRate) {
  *pllPictures = 0;
  *pnRate = 0;
  // The first sequence header settles the rate; without the flag a later header would overwrite
  // it.
  bool bRateSeen = false;
  // The test adds to i instead of subtracting from size(), which is unsigned and would wrap for
  // buffers under 3 bytes. It also leaves out a prefix at the end that has no code byte.
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    // Moving on one byte at a time copes with zero stuffing: in 00 00 00 01 B3, i = 0 fails on its
    // third byte and i = 1 matches.
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] == 0x00) ++*pllPictures;
    if (b[i + 3] == 0xB3 && !bRateSeen) {
      bRateSeen = true;
      // The rate code is the low half of the header's eighth byte, so 0x15 gives 5. If the buffer
      // ends before that byte, the rate stays 0.
      if (i + 7 < b.size()) *pnRate = b[i + 7] & 0x0F;
    }
  }
}

// Every byte outside the two interpreted fields is zero.
void ExpectOpaqueBytesZero(const SOURCE_STREAM_INFO& info) {
  // The three opaque arrays are compared one by one because the rate and the count lie outside
  // them and may hold any value.
  SOURCE_STREAM_INFO zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(info.abOpaque0, zero.abOpaque0, sizeof(zero.abOpaque0)), 0);
  EXPECT_EQ(std::memcmp(info.abOpaque1, zero.abOpaque1, sizeof(zero.abOpaque1)), 0);
  EXPECT_EQ(std::memcmp(info.abOpaque2, zero.abOpaque2, sizeof(zero.abOpaque2)), 0);
}

// The sidecar's record verbatim when it was used, else what the probe finds in clip25.ves.
void ExpectSidecarOrClipProbe(const SOURCE_STREAM_INFO& info, const std::vector<BYTE>& record,
                              bool bUsed) {
  // The comparison reads sizeof(info) bytes of the record, so bUsed may be true only for a record
  // at least that long; the shorter ones come with false and are not read here.
  if (bUsed) {
    EXPECT_EQ(std::memcmp(&info, record.data(), sizeof(info)), 0);
  } else {
    EXPECT_EQ(info.nFrameRateCode, 3);
    EXPECT_EQ(info.llFrameCount, 250);
    ExpectOpaqueBytesZero(info);
  }
}

// Filling the output with 0xA5 before a load exposes a field that the load leaves unwritten: it
// would show up as neither zero nor an expected count.
SOURCE_STREAM_INFO GarbageInfo() {
  SOURCE_STREAM_INFO info;
  std::memset(&info, 0xA5, sizeof(info));
  return info;
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by another. Within a test the cases share the folder.
class StreamInfoProbeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the bodies can rely on non-empty
  // fixtures, for example when they compute m_video.size() - 1.
  void SetUp() override {
    ASSERT_TRUE(m_folder.IsValid());
    ReadFileBytes(TestDataPath(L"clip25.ves"), &m_video);
    ReadFileBytes(TestDataPath(L"tone.aes"), &m_audio);
    ASSERT_FALSE(m_video.empty());
    ASSERT_FALSE(m_audio.empty());
  }

  // Cases in a loop reuse one name, so each write has to replace the whole former content, also
  // when the new bytes are fewer.
  std::wstring Write(const wchar_t* name, const Bytes& bytes) {
    const std::wstring path = m_folder.File(name);
    // EXPECT, because the ASSERT macros return without a value and so do not compile in a function
    // that returns one.
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }

  // ProbeStreamInfo over the file with the given block size.
  SOURCE_STREAM_INFO Probe(const std::wstring& path, ESourceKind kind, DWORD cbBlock) {
    SOURCE_STREAM_INFO info;
    // Zeroed first, so that the early return below hands back defined values when the open fails.
    std::memset(&info, 0, sizeof(info));
    HANDLE hFile = nullptr;
    EXPECT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
    // A failed EXPECT_HR does not leave the function, so a null handle has to be stopped here.
    if (!hFile) return info;
    EXPECT_HR(S_OK, ProbeStreamInfo(hFile, kind, cbBlock, &info));
    // The handle stays the caller's: the probe reads through it and this function closes it.
    CloseHandle(hFile);
    return info;
  }

  CTempFolder m_folder;
  Bytes m_video;
  Bytes m_audio;
};

// --- the fixtures --------------------------------------------------------------------------------

TEST_F(StreamInfoProbeTest, FixturesGiveTheirFrameCountsAndRate) {
  struct Case {
    const wchar_t* name;
    int32_t nRate;
    LONGLONG llFrames;
  } cases[] = {{L"clip25.ves", 3, 250}, {L"tone.aes", 0, 383}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SOURCE_STREAM_INFO info = GarbageInfo();
    EXPECT_HR(S_OK, LoadStreamInfo(TestDataPath(c.name).c_str(), &info));
    EXPECT_EQ(info.nFrameRateCode, c.nRate);
    EXPECT_EQ(info.llFrameCount, c.llFrames);
    ExpectOpaqueBytesZero(info);
  }
}

// Start codes and frame headers split at every possible place between two reads.
TEST_F(StreamInfoProbeTest, BlockBoundariesAnywhereGiveTheSameResult) {
  const std::wstring video = TestDataPath(L"clip25.ves");
  const std::wstring audio = TestDataPath(L"tone.aes");
  // Sizes 1 to 3 are smaller than a start code or an audio header, both 4 bytes, so one code spans
  // several reads. The odd sizes shift the boundary against the data from block to block.
  const DWORD blockSizes[] = {1, 2, 3, 4, 5, 7, 13, 188, 4096, 65537, STREAM_PROBE_BLOCK_BYTES};
  for (DWORD cbBlock : blockSizes) {
    SCOPED_TRACE(cbBlock);
    const SOURCE_STREAM_INFO v = Probe(video, ESourceKind::Video, cbBlock);
    EXPECT_EQ(v.nFrameRateCode, 3);
    EXPECT_EQ(v.llFrameCount, 250);
    const SOURCE_STREAM_INFO a = Probe(audio, ESourceKind::Audio, cbBlock);
    EXPECT_EQ(a.nFrameRateCode, 0);
    EXPECT_EQ(a.llFrameCount, 383);
  }
}

// Files longer than one probe block: the fixtures repeated.
TEST_F(StreamInfoProbeTest, LongFilesAreProbedWhole) {
  // Copies laid end to end must add up exactly: 4 * 250 = 1000 pictures, and 8 * 383 audio frames
  // with each copy's first header directly after the last frame of the one before.
  SOURCE_STREAM_INFO info = GarbageInfo();
  ASSERT_HR(S_OK, LoadStreamInfo(Write(L"long.ves", Repeat(m_video, 4)).c_str(), &info));
  EXPECT_EQ(info.llFrameCount, 1000);
  EXPECT_EQ(info.nFrameRateCode, 3);
  ASSERT_HR(S_OK, LoadStreamInfo(Write(L"long.aes", Repeat(m_audio, 8)).c_str(), &info));
  EXPECT_EQ(info.llFrameCount, 8 * 383);
}

// --- video ---------------------------------------------------------------------------------------

TEST_F(StreamInfoProbeTest, VideoRateComesFromTheFirstSequenceHeaderWherePlaced) {
  // The two headers differ only in the low half of the eighth byte, 5 against 2, so a probe that
  // took the last header would report 2.
  const Bytes sequence5 = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x15, 0xFF, 0xFF};
  const Bytes sequence2 = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x12, 0xFF, 0xFF};
  const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  // The lead moves the rate byte to offset cbLead + 7. With blocks of 8, a lead of 0 makes it the
  // last byte of the first block and a lead of 1 the first byte of the second.
  for (size_t cbLead = 0; cbLead <= 9; ++cbLead) {
    SCOPED_TRACE(cbLead);
    const Bytes stream =
        Concat({Bytes(cbLead, 0xEE), sequence5, picture, picture, sequence2, picture});
    const std::wstring path = Write(L"synthetic.ves", stream);
    for (DWORD cbBlock : std::initializer_list<DWORD>{4, 8, 9}) {
      SCOPED_TRACE(cbBlock);
      const SOURCE_STREAM_INFO info = Probe(path, ESourceKind::Video, cbBlock);
      EXPECT_EQ(info.nFrameRateCode, 5);
      EXPECT_EQ(info.llFrameCount, 3);
    }
  }
}

// Expected values are written out here rather than taken from ScanVideo. In the stuffing case the
// prefixes begin at offsets 2 and 7 and their 00 code bytes are at 5 and 10, hence two pictures.
TEST_F(StreamInfoProbeTest, VideoEdgeStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    int32_t nRate;
    LONGLONG llFrames;
  } cases[] = {
      {"empty", {}, 0, 0},
      {"sequence header cut before its rate byte",
       {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90},
       0,
       0},
      {"rate byte is the last byte", {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13}, 3, 0},
      {"stuffing zeros before start codes",
       {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
       0,
       2},
      {"picture start code at the very end", {0x00, 0x00, 0x01, 0x00}, 0, 1},
      {"prefix without a code byte", {0x00, 0x00, 0x01}, 0, 0},
      {"one zero short", {0x00, 0x01, 0x00, 0xFF, 0x00, 0x01, 0xB3}, 0, 0},
      {"other start codes only", {0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x01, 0x01}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = Write(L"edge.ves", c.stream);
    // Blocks of 1 to 3 bytes never hold a whole start code, so the probe must carry what it has
    // matched from one read to the next.
    for (DWORD cbBlock : std::initializer_list<DWORD>{1, 2, 3, STREAM_PROBE_BLOCK_BYTES}) {
      SCOPED_TRACE(cbBlock);
      const SOURCE_STREAM_INFO info = Probe(path, ESourceKind::Video, cbBlock);
      EXPECT_EQ(info.nFrameRateCode, c.nRate);
      EXPECT_EQ(info.llFrameCount, c.llFrames);
    }
  }
}

// A file as it is while the writer is still at it, cut anywhere; and bytes that are no stream.
TEST_F(StreamInfoProbeTest, TruncatedAndGarbageVideoMatchAPlainScan) {
  // The cuts fall at places with no known count, so the expected values come from ScanVideo over
  // the same bytes. Six bytes can never reach a header's eighth byte; eight bytes just can.
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"first 6 bytes", Prefix(m_video, 6)},
      {"first 8 bytes", Prefix(m_video, 8)},
      {"first third", Prefix(m_video, m_video.size() / 3)},
      {"one byte short", Prefix(m_video, m_video.size() - 1)},
      {"garbage", PatternBytes(300000, 5)},
      {"garbage then the clip", Concat({PatternBytes(1000, 6), m_video})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LONGLONG llPictures = 0;
    int32_t nRate = 0;
    ScanVideo(c.stream, &llPictures, &nRate);
    SOURCE_STREAM_INFO info = GarbageInfo();
    ASSERT_HR(S_OK, LoadStreamInfo(Write(L"cut.ves", c.stream).c_str(), &info));
    EXPECT_EQ(info.llFrameCount, llPictures);
    EXPECT_EQ(info.nFrameRateCode, nRate);
    ExpectOpaqueBytesZero(info);
  }
}

// --- audio ---------------------------------------------------------------------------------------

// A frame: its 4-byte header, then zeros up to the length the standard gives for that header.
Bytes Frame(std::initializer_list<BYTE> header, size_t cbFrame) {
  // The zero body holds no 0xFF, so a walk that computes a wrong length lands on no valid header
  // and the count comes out short.
  Bytes frame(header);
  frame.resize(cbFrame, 0x00);
  return frame;
}

// Frames are chained, so each length must be exact for the next header to be found. Layer I: 12 *
// 448000 / 48000 = 112 slots, plus 1 for padding, times 4 bytes = 452. Layer II: 144 * 128000 /
// 44100 = 417.9, cut to 417, or 418 with padding. Layer III: 144 * 320000 / 48000 = 960.
TEST_F(StreamInfoProbeTest, AudioFrameLengthsOfEveryLayer) {
  const Bytes frames = Concat({
      Frame({0xFF, 0xFF, 0x18, 0x00}, 48),   // Layer I, 32 kbit/s, 32 kHz
      Frame({0xFF, 0xFF, 0xE6, 0x00}, 452),  // Layer I, 448 kbit/s, 48 kHz, padded
      Frame({0xFF, 0xFD, 0x80, 0x00}, 417),  // Layer II, 128 kbit/s, 44.1 kHz
      Frame({0xFF, 0xFC, 0x82, 0x00}, 418),  // Layer II, padded, CRC-protected
      Frame({0xFF, 0xFB, 0xE4, 0x00}, 960),  // Layer III, 320 kbit/s, 48 kHz
      Frame({0xFF, 0xFB, 0x18, 0x00}, 144),  // Layer III, 32 kbit/s, 32 kHz
  });
  const std::wstring path = Write(L"layers.aes", frames);
  for (DWORD cbBlock : std::initializer_list<DWORD>{1, 3, 100, STREAM_PROBE_BLOCK_BYTES}) {
    SCOPED_TRACE(cbBlock);
    EXPECT_EQ(Probe(path, ESourceKind::Audio, cbBlock).llFrameCount, 6);
  }
}

TEST_F(StreamInfoProbeTest, AudioWalkStopsAtTheFirstInvalidHeaderOrCutFrame) {
  // Two good frames come first, so a count of 2 shows that the walk ran and then stopped. Each bad
  // header changes one field of FF FD 80: the bitrate bits (00, F0), the sampling rate bits (8C),
  // the layer bits (F9), the version bit (F5) or a sync bit (ED). The walk does not look for a new
  // start: one 00 byte before two more valid frames still gives 2, and one before the tone gives
  // 0.
  const Bytes two = Repeat(Frame({0xFF, 0xFD, 0x80, 0x00}, 417), 2);
  struct Case {
    const char* name;
    Bytes stream;
    LONGLONG llFrames;
  } cases[] = {
      {"empty", {}, 0},
      {"then free-format bitrate", Concat({two, Frame({0xFF, 0xFD, 0x00, 0x00}, 417)}), 2},
      {"then bad bitrate", Concat({two, Frame({0xFF, 0xFD, 0xF0, 0x00}, 417)}), 2},
      {"then reserved sampling rate", Concat({two, Frame({0xFF, 0xFD, 0x8C, 0x00}, 417)}), 2},
      {"then reserved layer", Concat({two, Frame({0xFF, 0xF9, 0x80, 0x00}, 417)}), 2},
      {"then MPEG-2", Concat({two, Frame({0xFF, 0xF5, 0x80, 0x00}, 417)}), 2},
      {"then no sync", Concat({two, Frame({0xFF, 0xED, 0x80, 0x00}, 417)}), 2},
      {"then a frame one byte short", Concat({two, Frame({0xFF, 0xFD, 0x80, 0x00}, 416)}), 2},
      {"then a lone header", Concat({two, {0xFF, 0xFD, 0x80, 0x00}}), 2},
      {"then three header bytes", Concat({two, {0xFF, 0xFD, 0x80}}), 2},
      {"then valid frames after garbage", Concat({two, {0x00}, two}), 2},
      {"tone one byte short", Prefix(m_audio, m_audio.size() - 1), 382},
      {"tone then garbage", Concat({m_audio, PatternBytes(5000, 3)}), 383},
      {"garbage then tone", Concat({{0x00}, m_audio}), 0},
      {"tone's first 100 bytes", Prefix(m_audio, 100), 0},
      {"garbage", Bytes(100000, 0xAB), 0},
      {"mix.aes: up to its garbage", MixedAudio(), 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SOURCE_STREAM_INFO info = GarbageInfo();
    // Bytes that are no valid audio are not an error: the load succeeds and only the count is
    // smaller.
    ASSERT_HR(S_OK, LoadStreamInfo(Write(L"walk.aes", c.stream).c_str(), &info));
    EXPECT_EQ(info.llFrameCount, c.llFrames);
    EXPECT_EQ(info.nFrameRateCode, 0);
    ExpectOpaqueBytesZero(info);
  }
}

// --- the sidecar and the failures ----------------------------------------------------------------

TEST_F(StreamInfoProbeTest, SidecarOfExactlyOneRecordIsUsedVerbatim) {
  const std::wstring media = Write(L"clip.ves", m_video);
  // The sidecar's name is the media file's full name, extension included, with .sinfo added.
  const std::wstring sidecar = m_folder.File(L"clip.ves.sinfo");
  struct Case {
    size_t cbSidecar;
    // One byte less, one byte more, nothing, and two whole records: only the exact size of 176 is
    // accepted.
    bool used;
  } cases[] = {{176, true}, {175, false}, {177, false}, {0, false}, {352, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cbSidecar);
    // The pattern also fills the frame count at bytes 96 to 103. It must not come out negative for
    // this seed, or the 176-byte record would be ignored and the first case would fail.
    const Bytes record = PatternBytes(c.cbSidecar, 11);
    ASSERT_TRUE(WriteFileBytes(sidecar, record));
    SOURCE_STREAM_INFO info = GarbageInfo();
    ASSERT_HR(S_OK, LoadStreamInfo(media.c_str(), &info));
    ExpectSidecarOrClipProbe(info, record, c.used);
  }
}

// A record that counts fewer than no frames describes no stream: it is ignored as a record of the
// wrong size is, and the probe runs. Counts from 0 up are taken as they are.
TEST_F(StreamInfoProbeTest, SidecarWithANegativeFrameCountIsIgnored) {
  const std::wstring media = Write(L"counted.ves", m_video);
  struct Case {
    int64_t llFrameCount;
    bool used;
  } cases[] = {{-1, false}, {-250, false}, {std::numeric_limits<int64_t>::min(), false},
               {0, true},   {7, true},     {std::numeric_limits<int64_t>::max(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.llFrameCount);
    Bytes record = PatternBytes(sizeof(SOURCE_STREAM_INFO), 13);
    // Only the count is overwritten. The other bytes keep the pattern, so a verbatim copy can be
    // told from a probed result.
    std::memcpy(record.data() + offsetof(SOURCE_STREAM_INFO, llFrameCount), &c.llFrameCount,
                sizeof(c.llFrameCount));
    ASSERT_TRUE(WriteFileBytes(media + L".sinfo", record));
    SOURCE_STREAM_INFO info = GarbageInfo();
    ASSERT_HR(S_OK, LoadStreamInfo(media.c_str(), &info));
    ExpectSidecarOrClipProbe(info, record, c.used);
  }
}

// gone.aes is never written, so success here means that a usable sidecar is enough and the missing
// media file does not fail the load.
TEST_F(StreamInfoProbeTest, SidecarNeedsNoMediaFile) {
  const Bytes record = PatternBytes(176, 12);
  ASSERT_TRUE(WriteFileBytes(m_folder.File(L"gone.aes.sinfo"), record));
  SOURCE_STREAM_INFO info = GarbageInfo();
  EXPECT_HR(S_OK, LoadStreamInfo(m_folder.File(L"gone.aes").c_str(), &info));
  EXPECT_EQ(std::memcmp(&info, record.data(), sizeof(info)), 0);
}

TEST_F(StreamInfoProbeTest, FailuresAndOtherExtensions) {
  SOURCE_STREAM_INFO info = GarbageInfo();
  // 0x80070002 is the HRESULT form of the Win32 error for a file not found. The cast is needed
  // because the literal is unsigned and HRESULT is signed.
  EXPECT_EQ(LoadStreamInfo(m_folder.File(L"missing.ves").c_str(), &info),
            static_cast<HRESULT>(0x80070002));
  // A failed load still clears the output, so a caller does not see the garbage that was there
  // before.
  EXPECT_EQ(info.nFrameRateCode, 0);
  EXPECT_EQ(info.llFrameCount, 0);
  ExpectOpaqueBytesZero(info);

  // The file holds the clip's real bytes, yet the result is all zero: the extension decides
  // whether a file is probed. The garbage is put back because the failed load above left zeros.
  info = GarbageInfo();
  EXPECT_HR(S_OK, LoadStreamInfo(Write(L"clip.bin", m_video).c_str(), &info));
  EXPECT_EQ(info.nFrameRateCode, 0);
  EXPECT_EQ(info.llFrameCount, 0);
  ExpectOpaqueBytesZero(info);

  EXPECT_HR(E_POINTER, LoadStreamInfo(nullptr, &info));
  EXPECT_HR(E_POINTER, LoadStreamInfo(L"clip.ves", nullptr));

  // A real open handle, so that in the first two calls only the argument under test is wrong.
  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(TestDataPath(L"clip25.ves").c_str(), &hFile));
  EXPECT_HR(E_INVALIDARG, ProbeStreamInfo(hFile, ESourceKind::Video, 0, &info));
  EXPECT_HR(E_POINTER, ProbeStreamInfo(hFile, ESourceKind::Video, 16, nullptr));
  EXPECT_HR(E_POINTER, ProbeStreamInfo(nullptr, ESourceKind::Video, 16, &info));
  CloseHandle(hFile);
}

TEST(StreamInfoLayout, InterpretedFieldsSitAtTheirOffsets) {
  // Setting the first and last byte of each field checks offset, width and byte order together:
  // bytes 44 to 47 read 03 00 00 80, which is 0x80000003, and bytes 96 to 103 run from FA to 01.
  BYTE raw[176] = {};
  raw[44] = 0x03;
  raw[47] = 0x80;  // little-endian sign byte of nFrameRateCode
  raw[96] = 0xFA;
  raw[103] = 0x01;
  SOURCE_STREAM_INFO info;
  // Copies sizeof(info) bytes, so the structure must not be larger than the 176 bytes of raw.
  std::memcpy(&info, raw, sizeof(info));
  EXPECT_EQ(info.nFrameRateCode, static_cast<int32_t>(0x80000003u));
  EXPECT_EQ(info.llFrameCount, static_cast<int64_t>(0x01000000000000FAull));
}

}  // namespace
