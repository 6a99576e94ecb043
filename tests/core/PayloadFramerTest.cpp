// The payload framer and the format builders: one picture or audio frame per unit with its
// headers (or audio units of several whole frames), whatever pieces the bytes come in; nothing
// incomplete handed out before the end, the end's tail; sync points and the time rule on crafted
// GOPs and on the fixtures; and the MPEG1VIDEOINFO and MPEG1WAVEFORMAT fields, with the published
// structure layouts.
#include "core/PayloadFormat.h"
#include "core/PayloadFramer.h"

#include "TestFiles.h"
#include "TestHResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
constexpr LONGLONG kFrame25 = 400000;

// A sequence header of 176x144 with the given frame_rate_code and bit_rate code, and the
// quantiser matrices asked for (the intra one of even values, so its last bit is the next flag).
Bytes SequenceHeader(int nRateCode = 3, DWORD dwBitRateCode = 2500, bool bIntra = false,
                     bool bNonIntra = false) {
  Bytes h = {0,          0,
             1,          0xB3,
             176 >> 4,   ((176 & 0x0F) << 4) | (144 >> 8),
             144 & 0xFF, static_cast<BYTE>(0x10 | nRateCode)};
  h.push_back(static_cast<BYTE>(dwBitRateCode >> 10));
  h.push_back(static_cast<BYTE>(dwBitRateCode >> 2));
  // 2 bits of rate, marker, 5 bits of vbv; 5 bits of vbv, constrained, the two flags.
  h.push_back(static_cast<BYTE>(((dwBitRateCode & 3) << 6) | 0x20 | 0x01));
  BYTE last = 0x40;
  if (bIntra) {
    h.push_back(last | 0x02);
    for (int i = 0; i < 64; ++i) h.push_back(static_cast<BYTE>(16 + 2 * i));
    if (bNonIntra) h.back() |= 0x01;
  } else {
    h.push_back(static_cast<BYTE>(last | (bNonIntra ? 0x01 : 0)));
  }
  if (bNonIntra) {
    for (int i = 0; i < 64; ++i) h.push_back(static_cast<BYTE>(0x20 + i));
  }
  return h;
}

Bytes GopHeader(DWORD dwTimeCode = 0) {
  return {0,
          0,
          1,
          0xB8,
          static_cast<BYTE>(dwTimeCode >> 17),
          static_cast<BYTE>(dwTimeCode >> 9),
          static_cast<BYTE>(dwTimeCode >> 1),
          static_cast<BYTE>((dwTimeCode << 7) | 0x40)};
}

// A picture: its header (temporal_reference, type) and a body of cbBody bytes with one slice
// start code; no other 00 00 01 in it.
Bytes Picture(unsigned uTemporalReference, unsigned uType, size_t cbBody = 40) {
  Bytes p = {0,
             0,
             1,
             0,
             static_cast<BYTE>(uTemporalReference >> 2),
             static_cast<BYTE>(((uTemporalReference & 3) << 6) | (uType << 3)),
             0xFF,
             0xF8};
  const Bytes slice = {0, 0, 1, 1, 0x55};
  p.insert(p.end(), slice.begin(), slice.end());
  for (size_t i = 0; i < cbBody; ++i) p.push_back(static_cast<BYTE>(0x80 | (i & 0x7F)));
  return p;
}

struct Unit {
  Bytes bytes;
  bool bSync;
  LONGLONG llStart;
  LONGLONG llStop;
};

// Feeds the bytes in pieces of cbPiece (the whole at once for 0), taking every complete unit
// after each piece, then the end; audio units of up to cbBatch bytes (0: one frame each).
std::vector<Unit> Frame(const Bytes& bytes, ESourceKind kind, size_t cbPiece,
                        LONGLONG llFramesBefore = 0, LONGLONG llTimeBefore = 0, DWORD cbBatch = 0) {
  CPayloadFramer framer;
  framer.Start(kind, llFramesBefore, llTimeBefore, 0);
  framer.SetAudioBatch(cbBatch);
  std::vector<Unit> units;
  auto take = [&] {
    PAYLOAD_UNIT u;
    while (framer.Peek(&u)) {
      units.push_back({Bytes(u.pData, u.pData + u.cbData), u.bSyncPoint, u.llStart, u.llStop});
      framer.Pop();
    }
  };
  const size_t cb = cbPiece ? cbPiece : bytes.size();
  for (size_t i = 0; i < bytes.size(); i += cb) {
    EXPECT_HR(S_OK,
              framer.Append(bytes.data() + i, static_cast<DWORD>(std::min(cb, bytes.size() - i))));
    take();
  }
  framer.SetEnd();
  take();
  return units;
}

// The same through Reserve and Commit, the pin's way, in reads of the sizes given (the last one
// repeated): after each read one unit is taken and the next complete one left peeked, so the
// next read's Reserve moves it (it must come back unchanged) and units pile up in the buffer.
std::vector<Unit> FrameInReads(const Bytes& bytes, ESourceKind kind,
                               const std::vector<size_t>& reads) {
  CPayloadFramer framer;
  framer.Start(kind, 0, 0, 0);
  std::vector<Unit> units;
  PAYLOAD_UNIT u;
  auto takeOne = [&] {
    if (!framer.Peek(&u)) return false;
    units.push_back({Bytes(u.pData, u.pData + u.cbData), u.bSyncPoint, u.llStart, u.llStop});
    framer.Pop();
    return true;
  };
  for (size_t i = 0, k = 0; i < bytes.size(); k += k + 1 < reads.size()) {
    const DWORD cb = static_cast<DWORD>(std::min(reads[k], bytes.size() - i));
    Bytes peeked;
    if (framer.Peek(&u)) peeked.assign(u.pData, u.pData + u.cbData);
    BYTE* pRoom = framer.Reserve(cb);
    EXPECT_NE(pRoom, nullptr);
    if (!pRoom) break;
    if (!peeked.empty()) {
      EXPECT_TRUE(framer.Peek(&u));
      EXPECT_EQ(Bytes(u.pData, u.pData + u.cbData), peeked) << "the peeked unit after a Reserve";
    }
    std::memcpy(pRoom, bytes.data() + i, cb);
    framer.Commit(cb);
    i += cb;
    takeOne();
    framer.Peek(&u);
  }
  framer.SetEnd();
  while (takeOne()) {
  }
  return units;
}

void ExpectSameUnits(const std::vector<Unit>& got, const std::vector<Unit>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    EXPECT_EQ(got[i].bytes, want[i].bytes);
    EXPECT_EQ(got[i].bSync, want[i].bSync);
    EXPECT_EQ(got[i].llStart, want[i].llStart);
    EXPECT_EQ(got[i].llStop, want[i].llStop);
    if (::testing::Test::HasFailure()) return;
  }
}

Bytes Joined(const std::vector<Unit>& units) {
  Bytes all;
  for (const Unit& u : units) all.insert(all.end(), u.bytes.begin(), u.bytes.end());
  return all;
}

size_t CountPictureCodes(const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) ++n;
  }
  return n;
}

}  // namespace

// An open GOP, then a closed one after a sequence header, and a sequence end code: every piece
// size gives the same units, each one picture with the headers before it; times by the rule.
TEST(PayloadFramer, VideoUnitsAndTimesFromAnySplit) {
  const Bytes seq = SequenceHeader();
  const Bytes gop1 = GopHeader(), gop2 = GopHeader(12);
  // Stream order and display numbers: GOP 1 (base 0) I2 B0 B1 P5 B3 B4; GOP 2 (base 6) I0 P1.
  struct Want {
    unsigned tr, type;
    LONGLONG display;
  };
  const std::vector<Want> want = {{2, 1, 2}, {0, 3, 0}, {1, 3, 1}, {5, 2, 5},
                                  {3, 3, 3}, {4, 3, 4}, {0, 1, 6}, {1, 2, 7}};
  std::vector<Bytes> expected;
  for (size_t i = 0; i < want.size(); ++i) {
    Bytes unit;
    if (i == 0) unit = JoinedBytes({seq, gop1});
    if (i == 6) unit = JoinedBytes({seq, gop2});
    const Bytes pic = Picture(want[i].tr, want[i].type, 30 + i * 7);
    unit.insert(unit.end(), pic.begin(), pic.end());
    expected.push_back(unit);
  }
  expected.back().insert(expected.back().end(), {0, 0, 1, 0xB7});  // sequence end code
  Bytes stream;
  for (const Bytes& b : expected) stream.insert(stream.end(), b.begin(), b.end());

  for (size_t cbPiece : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(64)}) {
    SCOPED_TRACE("piece " + std::to_string(cbPiece));
    const std::vector<Unit> units = Frame(stream, ESourceKind::Video, cbPiece);
    ASSERT_EQ(units.size(), want.size());
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      EXPECT_EQ(units[i].bytes, expected[i]);
      EXPECT_EQ(units[i].bSync, want[i].type == 1);
      EXPECT_EQ(units[i].llStart, want[i].display * kFrame25);
      EXPECT_EQ(units[i].llStop, (want[i].display + 1) * kFrame25);
    }
  }
}

// Times follow the stream's frame rate and the pictures before a start that is not the file's.
TEST(PayloadFramer, VideoTimesAtOtherRatesAndStarts) {
  struct Case {
    int nRateCode;
    LONGLONG llFramesBefore;
    LONGLONG llStart0, llStart1;  // GOP: I1 B0
  };
  const Case cases[] = {
      {3, 0, 400000, 0},
      {3, 100, 101 * kFrame25, 100 * kFrame25},
      {4, 0, 333666, 0},  // 30000/1001: 1 picture is 333666.67
      {1, 2, 3 * 10010000 / 24, 2 * 10010000 / 24},
      {8, 0, 166666, 0},
      {0, 0, 400000, 0},  // no rate defined: 25 fps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.nRateCode));
    const Bytes stream =
        JoinedBytes({SequenceHeader(c.nRateCode), GopHeader(), Picture(1, 1), Picture(0, 3)});
    const std::vector<Unit> units = Frame(stream, ESourceKind::Video, 5, c.llFramesBefore);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].llStart, c.llStart0);
    EXPECT_EQ(units[1].llStart, c.llStart1);
    EXPECT_GT(units[1].llStop, units[1].llStart);
  }
}

// A picture is handed out only once the start code after it is there; at the end the last one
// runs to the last byte; a tail with headers but no picture is dropped.
TEST(PayloadFramer, VideoIncompleteUntilNextStartCodeOrEnd) {
  const Bytes first = JoinedBytes({SequenceHeader(), GopHeader(), Picture(0, 1)});
  const Bytes second = Picture(1, 2);
  CPayloadFramer framer;
  framer.Start(ESourceKind::Video, 0, 0, 0);
  PAYLOAD_UNIT u;
  ASSERT_HR(S_OK, framer.Append(first.data(), static_cast<DWORD>(first.size())));
  EXPECT_FALSE(framer.Peek(&u));
  // Three bytes of the next start code are not yet one.
  ASSERT_HR(S_OK, framer.Append(second.data(), 3));
  EXPECT_FALSE(framer.Peek(&u));
  ASSERT_HR(S_OK, framer.Append(second.data() + 3, 1));
  ASSERT_TRUE(framer.Peek(&u));
  EXPECT_EQ(Bytes(u.pData, u.pData + u.cbData), first);
  EXPECT_EQ(framer.LargestUnit(), first.size());
  framer.Pop();
  ASSERT_HR(S_OK, framer.Append(second.data() + 4, static_cast<DWORD>(second.size() - 4)));
  EXPECT_FALSE(framer.Peek(&u));
  const Bytes tail = JoinedBytes({SequenceHeader(), GopHeader()});
  ASSERT_HR(S_OK, framer.Append(tail.data(), static_cast<DWORD>(tail.size())));
  ASSERT_TRUE(framer.Peek(&u));
  EXPECT_EQ(Bytes(u.pData, u.pData + u.cbData), second);
  framer.Pop();
  EXPECT_FALSE(framer.Peek(&u));
  framer.SetEnd();
  EXPECT_FALSE(framer.Peek(&u));
  EXPECT_EQ(framer.Buffered(), 0u);
}

// The fixture: one picture per unit, the units together the file, I-pictures the sync points,
// and the start times every display number once.
TEST(PayloadFramer, VideoFixtureOnePicturePerUnit) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  ASSERT_FALSE(file.empty());
  const std::vector<Unit> units = Frame(file, ESourceKind::Video, 4096);
  EXPECT_EQ(units.size(), CountPictureCodes(file));
  EXPECT_EQ(Joined(units), file);
  std::set<LONGLONG> starts;
  size_t cSync = 0;
  for (const Unit& u : units) {
    ASSERT_EQ(CountPictureCodes(u.bytes), 1u);
    size_t i = 0;
    while (!(u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] == 1 && u.bytes[i + 3] == 0))
      ++i;
    EXPECT_EQ(u.bSync, ((u.bytes[i + 5] >> 3) & 7) == 1);
    cSync += u.bSync;
    EXPECT_EQ(u.llStart % kFrame25, 0);
    EXPECT_EQ(u.llStop, u.llStart + kFrame25);
    starts.insert(u.llStart);
  }
  EXPECT_GT(cSync, 0u);
  ASSERT_EQ(starts.size(), units.size());
  EXPECT_EQ(*starts.begin(), 0);
  EXPECT_EQ(*starts.rbegin(), static_cast<LONGLONG>(units.size() - 1) * kFrame25);
}

// Audio: whole frames, the units together the file, each a sync point, times the sums of the
// durations; a frame cut short at the end dropped, and junk before a frame skipped.
TEST(PayloadFramer, AudioFramesAndTimes) {
  const Bytes file = TestDataBytes(L"tone.aes");
  ASSERT_FALSE(file.empty());
  // 44.1 kHz, 1152 samples: 26.1224... ms a frame.
  const std::vector<Unit> whole = Frame(file, ESourceKind::Audio, 1000);
  ASSERT_GT(whole.size(), 10u);
  EXPECT_EQ(Joined(whole), file);
  for (size_t i = 0; i < whole.size(); ++i) {
    ASSERT_TRUE(whole[i].bSync);
    EXPECT_EQ(whole[i].llStart, static_cast<LONGLONG>(i) * 1152 * 10000000 / 44100);
    EXPECT_EQ(whole[i].llStop, static_cast<LONGLONG>(i + 1) * 1152 * 10000000 / 44100);
  }
  // Cut in the middle of the last frame, junk in front; started at a later time.
  Bytes cut = JoinedBytes({Bytes{0x12, 0xFF, 0x00, 0x34}, file});
  cut.resize(cut.size() - whole.back().bytes.size() / 2);
  const std::vector<Unit> units = Frame(cut, ESourceKind::Audio, 333, 0, 5000000);
  ASSERT_EQ(units.size(), whole.size() - 1);
  EXPECT_EQ(units[0].bytes, whole[0].bytes);
  EXPECT_EQ(units[0].llStart, 5000000);
  EXPECT_EQ(units.back().llStop, 5000000 + whole[whole.size() - 2].llStop);
}

// Audio units of several frames: whole frames, as many as are held and fit the batch's bytes and
// AUDIO_BATCH_MAX_TIME (one at least), times the sums of the frames' durations, together the
// file; a frame not complete yet is not waited for.
TEST(PayloadFramer, AudioBatchesOfWholeFrames) {
  const Bytes file = TestDataBytes(L"tone.aes");
  const std::vector<Unit> frames = Frame(file, ESourceKind::Audio, 0);
  ASSERT_GT(frames.size(), 10u);
  for (const DWORD cbBatch : {1u, 417u, 1000u, 4096u, 65536u}) {
    SCOPED_TRACE("batch of " + std::to_string(cbBatch));
    const std::vector<Unit> units = Frame(file, ESourceKind::Audio, 0, 0, 0, cbBatch);
    EXPECT_EQ(Joined(units), file);
    size_t j = 0;  // the unit's first frame
    for (const Unit& unit : units) {
      ASSERT_LT(j, frames.size());
      Bytes grouped;
      size_t n = 0;
      while (grouped.size() < unit.bytes.size() && j + n < frames.size()) {
        grouped.insert(grouped.end(), frames[j + n].bytes.begin(), frames[j + n].bytes.end());
        ++n;
      }
      ASSERT_EQ(grouped, unit.bytes) << "frame " << j << ": not whole frames";
      EXPECT_TRUE(unit.bSync);
      EXPECT_EQ(unit.llStart, frames[j].llStart);
      EXPECT_EQ(unit.llStop, frames[j + n - 1].llStop);
      if (n > 1) {
        EXPECT_LE(unit.bytes.size(), cbBatch);
        EXPECT_LE(unit.llStop - unit.llStart, AUDIO_BATCH_MAX_TIME);
      }
      // The next frame would not have fit.
      if (j + n < frames.size()) {
        EXPECT_TRUE(unit.bytes.size() + frames[j + n].bytes.size() > cbBatch ||
                    frames[j + n].llStop - unit.llStart > AUDIO_BATCH_MAX_TIME)
            << "frame " << j;
      }
      j += n;
    }
    EXPECT_EQ(j, frames.size());
    if (cbBatch == 65536u) {
      EXPECT_LT(units.size(), frames.size() / 2);
    }
  }

  // Held: four frames and half the fifth. Three frames fill 100 ms (26.1 ms each); then the
  // fourth goes out alone, and the fifth once its last byte is there.
  std::vector<size_t> ends;
  for (const Unit& f : frames) ends.push_back((ends.empty() ? 0 : ends.back()) + f.bytes.size());
  CPayloadFramer framer;
  framer.Start(ESourceKind::Audio, 0, 0, 0);
  framer.SetAudioBatch(65536);
  const size_t cbHeld = ends[3] + 200;
  ASSERT_HR(S_OK, framer.Append(file.data(), static_cast<DWORD>(cbHeld)));
  PAYLOAD_UNIT u;
  ASSERT_TRUE(framer.Peek(&u));
  EXPECT_EQ(u.cbData, ends[2]);
  EXPECT_EQ(u.llStop, frames[2].llStop);
  framer.Pop();
  ASSERT_TRUE(framer.Peek(&u));
  EXPECT_EQ(u.cbData, ends[3] - ends[2]);
  EXPECT_EQ(u.llStart, frames[3].llStart);
  framer.Pop();
  EXPECT_FALSE(framer.Peek(&u));
  ASSERT_HR(S_OK, framer.Append(file.data() + cbHeld, static_cast<DWORD>(ends[4] - cbHeld)));
  ASSERT_TRUE(framer.Peek(&u));
  EXPECT_EQ(Bytes(u.pData, u.pData + u.cbData), frames[4].bytes);
  EXPECT_EQ(u.llStop, frames[4].llStop);
}

// A unit larger than the framer's first buffer, grown as the bytes come.
TEST(PayloadFramer, LargePictureWhole) {
  const Bytes big = Picture(0, 1, 3u << 20);
  const Bytes stream = JoinedBytes({SequenceHeader(), GopHeader(), big, Picture(1, 2)});
  const std::vector<Unit> units = Frame(stream, ESourceKind::Video, 65536);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].bytes.size(), stream.size() - Picture(1, 2).size());
  EXPECT_EQ(Joined(units), stream);
}

// Two reads, cut at every offset of a stream with both kinds of header, matrices and a sequence
// end code: every start code split at each of its bytes gives the units of one read.
TEST(PayloadFramer, VideoStartCodesSplitAtEveryOffset) {
  const Bytes stream =
      JoinedBytes({SequenceHeader(3, 2500, true, true), GopHeader(), Picture(2, 1, 10),
                   Picture(0, 3, 9), Picture(1, 3, 11), SequenceHeader(), GopHeader(12),
                   Picture(0, 1, 12), Picture(1, 2, 8), Bytes{0, 0, 1, 0xB7}});
  const std::vector<Unit> want = Frame(stream, ESourceKind::Video, 0);
  ASSERT_EQ(want.size(), 5u);
  for (size_t k = 1; k < stream.size(); ++k) {
    SCOPED_TRACE("cut at " + std::to_string(k));
    ExpectSameUnits(FrameInReads(stream, ESourceKind::Video, {k, stream.size() - k}), want);
    if (HasFailure()) return;
  }
}

// The fixtures three times over in reads from 1 byte to more than the whole, with units left in
// the buffer while it moves and grows: the units of one read, together the input.
TEST(PayloadFramer, UnitsTheSameWhateverTheReads) {
  const Bytes clip = TestDataBytes(L"clip25.ves");
  const Bytes tone = TestDataBytes(L"tone.aes");
  ASSERT_FALSE(clip.empty());
  ASSERT_FALSE(tone.empty());
  const struct {
    ESourceKind kind;
    Bytes bytes;
  } inputs[] = {{ESourceKind::Video, JoinedBytes({clip, clip, clip})},
                {ESourceKind::Audio, JoinedBytes({tone, tone, tone})}};
  const std::vector<std::vector<size_t>> readTable = {
      {1}, {3}, {5, 4091}, {4096}, {65536}, {65535, 65537}, {1u << 20}, {4u << 20}};
  for (const auto& input : inputs) {
    const std::vector<Unit> want = Frame(input.bytes, input.kind, 0);
    ASSERT_GT(want.size(), 100u);
    ASSERT_EQ(Joined(want), input.bytes);
    for (const std::vector<size_t>& reads : readTable) {
      SCOPED_TRACE(std::string(input.kind == ESourceKind::Video ? "video" : "audio") +
                   ", reads of " + std::to_string(reads[0]));
      ExpectSameUnits(FrameInReads(input.bytes, input.kind, reads), want);
      if (HasFailure()) return;
    }
  }
}

// --- format blocks ----------------------------------------------------------------------------

TEST(PayloadFormat, PublishedLayouts) {
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(sizeof(MPEG1WAVEFORMAT), 40u);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
  EXPECT_EQ(offsetof(MPEG1VIDEOINFO, dwStartTimeCode), 88u);
  EXPECT_EQ(MPEG1VIDEOINFO_HEADER_BYTES, 96u);
  EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, dwHeadBitrate), 20u);
  EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, dwPTSLow), 32u);
  const GUID audioPayload = {
      0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_MPEG1AudioPayload, audioPayload));
  const GUID videoPayload = {
      0xe436eb81, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_MPEG1Payload, videoPayload));
  const GUID mpegVideo = {
      0x05589f82, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
  EXPECT_TRUE(IsEqualGUID(FORMAT_MPEGVideo, mpegVideo));
  const GUID waveFormatEx = {
      0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
  EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, waveFormatEx));
}

TEST(PayloadFormat, VideoInfoFromSequenceHeaders) {
  struct Case {
    const char* name;
    Bytes stream;
    DWORD cbHeader;
    REFERENCE_TIME avg;
    DWORD dwBitRate;
    DWORD dwTimeCode;
  };
  const Case cases[] = {
      {"plain", JoinedBytes({SequenceHeader(3, 2500), GopHeader(0x12345), Picture(0, 1)}), 12,
       400000, 1000000, 0x12345},
      {"intra matrix", JoinedBytes({SequenceHeader(4, 2500, true), Picture(0, 1)}), 76, 333667,
       1000000, 0},
      {"both matrices", JoinedBytes({SequenceHeader(1, 0x3FFFF, true, true), GopHeader(7)}), 140,
       417083, 0, 7},
      {"non-intra only, junk first",
       JoinedBytes({Bytes{1, 2, 3}, SequenceHeader(6, 1, false, true), GopHeader(1)}), 76, 200000,
       400, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE block[MAX_MPEG1VIDEOINFO_BYTES];
    DWORD cbFormat = 0;
    ASSERT_TRUE(BuildMpeg1VideoInfo(c.stream.data(), static_cast<DWORD>(c.stream.size()), block,
                                    &cbFormat));
    MPEG1VIDEOINFO info;
    std::memcpy(&info, block, sizeof(info));
    EXPECT_EQ(cbFormat, MPEG1VIDEOINFO_HEADER_BYTES + c.cbHeader);
    EXPECT_EQ(info.cbSequenceHeader, c.cbHeader);
    EXPECT_EQ(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + info.cbSequenceHeader, cbFormat);
    EXPECT_EQ(info.hdr.bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(info.hdr.bmiHeader.biWidth, 176);
    EXPECT_EQ(info.hdr.bmiHeader.biHeight, 144);
    EXPECT_EQ(info.hdr.rcSource.right, 176);
    EXPECT_EQ(info.hdr.rcTarget.bottom, 144);
    EXPECT_EQ(info.hdr.AvgTimePerFrame, c.avg);
    EXPECT_EQ(info.hdr.dwBitRate, c.dwBitRate);
    EXPECT_EQ(info.dwStartTimeCode, c.dwTimeCode);
    const auto it = std::search(c.stream.begin(), c.stream.end(), block + 96, block + cbFormat);
    EXPECT_EQ(it - c.stream.begin(), c.name[0] == 'n' ? 3 : 0);
  }
  // A header cut short, or none.
  const Bytes seq = SequenceHeader(3, 2500, true, true);
  BYTE block[MAX_MPEG1VIDEOINFO_BYTES];
  DWORD cbFormat = 0;
  EXPECT_FALSE(
      BuildMpeg1VideoInfo(seq.data(), static_cast<DWORD>(seq.size() - 1), block, &cbFormat));
  const Bytes pic = Picture(0, 1);
  EXPECT_FALSE(BuildMpeg1VideoInfo(pic.data(), static_cast<DWORD>(pic.size()), block, &cbFormat));
}

TEST(PayloadFormat, VideoInfoOfTheFixture) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  ASSERT_GT(file.size(), 4096u);
  BYTE block[MAX_MPEG1VIDEOINFO_BYTES];
  DWORD cbFormat = 0;
  ASSERT_TRUE(BuildMpeg1VideoInfo(file.data(), 4096, block, &cbFormat));
  MPEG1VIDEOINFO info;
  std::memcpy(&info, block, sizeof(info));
  EXPECT_EQ(info.hdr.bmiHeader.biWidth, 176);
  EXPECT_EQ(info.hdr.bmiHeader.biHeight, 144);
  EXPECT_EQ(info.hdr.AvgTimePerFrame, 400000);
  EXPECT_EQ(SequenceHeaderLength(block + 96, info.cbSequenceHeader), info.cbSequenceHeader);
}

TEST(PayloadFormat, WaveFormatFromFrameHeaders) {
  struct Case {
    const char* name;
    Bytes header;
    WORD nChannels;
    DWORD nRate;
    WORD layer;
    DWORD dwBitRate;
    WORD mode, modeExt, emphasis, flags;
  };
  const Case cases[] = {
      // Layer II, no CRC (protection bit 1), 128 kbit/s, 44.1 kHz, mono.
      {"mp2 mono",
       {0xFF, 0xFD, 0x80, 0xC0},
       1,
       44100,
       ACM_MPEG_LAYER2,
       128000,
       ACM_MPEG_SINGLECHANNEL,
       0,
       1,
       ACM_MPEG_ID_MPEG1 | ACM_MPEG_PROTECTIONBIT},
      // Layer I with CRC, 448 kbit/s, 32 kHz, joint stereo, copyright, original, emphasis 50/15.
      {"mp1 joint",
       {0xFF, 0xFE, 0xE9, 0x4D},
       2,
       32000,
       ACM_MPEG_LAYER1,
       448000,
       ACM_MPEG_JOINTSTEREO,
       0x0F,
       2,
       ACM_MPEG_ID_MPEG1 | ACM_MPEG_COPYRIGHT | ACM_MPEG_ORIGINALHOME | ACM_MPEG_PRIVATEBIT},
      // Layer III, 320 kbit/s, 48 kHz, dual channel, after junk.
      {"mp3 dual",
       {0x00, 0xFF, 0x17, 0xFF, 0xFB, 0xE4, 0x80},
       2,
       48000,
       ACM_MPEG_LAYER3,
       320000,
       ACM_MPEG_DUALCHANNEL,
       0,
       1,
       ACM_MPEG_ID_MPEG1 | ACM_MPEG_PROTECTIONBIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MPEG1WAVEFORMAT wf;
    std::memset(&wf, 0xCD, sizeof(wf));
    ASSERT_TRUE(BuildMpeg1WaveFormat(c.header.data(), static_cast<DWORD>(c.header.size()), &wf));
    EXPECT_EQ(wf.wfx.wFormatTag, 0x50);
    EXPECT_EQ(wf.wfx.cbSize, 22);
    EXPECT_EQ(wf.wfx.nChannels, c.nChannels);
    EXPECT_EQ(wf.wfx.nSamplesPerSec, c.nRate);
    EXPECT_EQ(wf.wfx.nAvgBytesPerSec, c.dwBitRate / 8);
    EXPECT_EQ(wf.wfx.nBlockAlign, c.layer == ACM_MPEG_LAYER1 ? 4 : 1);
    EXPECT_EQ(wf.wfx.wBitsPerSample, 0);
    EXPECT_EQ(wf.fwHeadLayer, c.layer);
    EXPECT_EQ(wf.dwHeadBitrate, c.dwBitRate);
    EXPECT_EQ(wf.fwHeadMode, c.mode);
    EXPECT_EQ(wf.fwHeadModeExt, c.modeExt);
    EXPECT_EQ(wf.wHeadEmphasis, c.emphasis);
    EXPECT_EQ(wf.fwHeadFlags, c.flags);
    EXPECT_EQ(wf.dwPTSLow, 0u);
    EXPECT_EQ(wf.dwPTSHigh, 0u);
  }
  const Bytes none = {0xFF, 0xFD, 0xF0, 0xC0};  // bitrate index 15
  MPEG1WAVEFORMAT wf;
  EXPECT_FALSE(BuildMpeg1WaveFormat(none.data(), static_cast<DWORD>(none.size()), &wf));
}
