// What a viewer downstream of the pin shows across a timeshift seek: one decoder fed every
// delivered sample, drained at an end of stream and started again at the flush (the
// discontinuity that opens the new pass), as a decoder downstream of a flushing pin is and as
// zelplay --decode is. The 60 s recording has B-pictures in open GOPs, so the leading B-pictures
// of the GOP a seek into 20 s lands in refer to a picture before the seek; every picture differs,
// so one decoded from the wrong references does not match the whole file's decode. Two ways
// into the seek: the first pass played to its end, and cut at its first block (the second one
// held in the sink until the seek's flush), which leaves a picture or audio frame half delivered.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "DecodeTestUtil.h"
#include "StreamEntry.h"
#include "TestFiles.h"
#include "TestHResult.h"
#include "TestWait.h"
#include "TimelineReference.h"
#include "TimeshiftPlayback.h"

namespace {

constexpr DWORD kGenerous = 20000;
constexpr LONGLONG kSeekTo = 20 * 10000000LL;

// The frames one decoder put out, by the pass whose bytes were being fed (or drained) when they
// came out.
struct CViewed {
  std::vector<uint64_t> passes[2];
  CDecodeStats stats;
  std::string error;
};

// Feeds the delivered samples in order. bAsViewer: drained at the first pass's end of stream
// (bFirstEnded) and started again at the second pass's discontinuity; else one continuous stream,
// as zelplay --decode fed it before it knew of flushes.
CViewed View(EStreamKind kind, const std::vector<BYTE>& bytes,
             const std::vector<CTestSink::Sample>& samples, bool bFirstEnded, bool bAsViewer) {
  CViewed viewed;
  CStreamDecoder decoder(kind);
  int pass = 0;
  decoder.SetFrameCallback(
      [&](const CDecodedFrame& frame) { viewed.passes[pass].push_back(frame.Checksum()); });
  for (size_t i = 0; i < samples.size() && viewed.error.empty(); ++i) {
    if (samples[i].bDiscontinuity && i > 0) {
      if (bAsViewer && bFirstEnded) viewed.error = decoder.EndOfStream();
      pass = 1;
      if (bAsViewer && viewed.error.empty()) viewed.error = decoder.StartAgain();
    }
    if (viewed.error.empty())
      viewed.error =
          decoder.Feed(bytes.data() + samples[i].offset, static_cast<size_t>(samples[i].lActual));
  }
  if (viewed.error.empty()) viewed.error = decoder.Flush();
  viewed.stats = decoder.Stats();
  return viewed;
}

// Frames that match none the original can give: none of the whole file's, nor the first frame a
// decode from the entry point gives (audio: its first 480 samples differ from the whole file's).
int Unlike(const CViewed& viewed, const std::set<uint64_t>& original) {
  int n = 0;
  for (const std::vector<uint64_t>& pass : viewed.passes)
    for (uint64_t c : pass) n += original.count(c) == 0 ? 1 : 0;
  return n;
}

struct Case {
  const char* pszName;
  bool bVideo;
  bool bCutFirstPass;  // else the first pass plays to its end
};

class ViewerSeek : public ::testing::TestWithParam<Case> {};

TEST_P(ViewerSeek, ShowsTheOriginalsFramesOnly) {
  const Case& c = GetParam();
  const EStreamKind kind = c.bVideo ? EStreamKind::Video : EStreamKind::Audio;
  const ESourceKind sourceKind = c.bVideo ? ESourceKind::Video : ESourceKind::Audio;
  const std::string path =
      GeneratedPath(c.bVideo ? g_seekVideoFixture.pszName : g_seekAudioFixture.pszName);
  const std::vector<uint8_t> bytes = FileBytes(path);
  ASSERT_GT(bytes.size(), 1u << 20) << "the first block must end inside the stream";

  // The original: the whole file, and decoded from the entry point of the seek.
  const CDecodeRun whole = DecodeWhole(kind, bytes);
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.stats.llErrors, 0);
  std::vector<uint64_t> original;
  for (const CFrameRecord& f : whole.frames) original.push_back(f.ullChecksum);
  const std::set<uint64_t> distinct(original.begin(), original.end());
  ASSERT_EQ(distinct.size(), original.size()) << "frames alike: a wrong one could pass";
  const REFERENCE_PROBE probe = ReferenceProbe(bytes, sourceKind, 0);
  const REFERENCE_ENTRY entry = ReferenceEntryAt(bytes, probe, sourceKind, kSeekTo);
  CEntryPointDecoder oracle;
  ASSERT_EQ(oracle.Open(path), "");
  CEntryFrame entryFrame = {};
  ASSERT_EQ(oracle.DecodeFrom(entry.llOffset, &entryFrame), "");
  const CDecodeRun fromEntry =
      DecodeWhole(kind, std::vector<uint8_t>(bytes.begin() + entry.llOffset, bytes.end()));
  ASSERT_EQ(fromEntry.error, "");
  std::set<uint64_t> originals = distinct;
  originals.insert(fromEntry.frames.front().ullChecksum);

  CComInit com;
  ASSERT_TRUE(SUCCEEDED(com.Result()));
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::wstring copy = dir.File(c.bVideo ? L"seek.ves" : L"seek.aes");
  ASSERT_TRUE(WriteFileBytes(copy, bytes));
  CTimeshiftPlayback play;
  ASSERT_EQ(play.Open(copy, ZEL_FOLLOW_TIMESHIFT), "");
  ASSERT_HR(S_OK, play.Source()->SignalEndOfWriting());
  if (c.bCutFirstPass) play.Sink()->BlockAfterSamples(1);
  ASSERT_HR(S_OK, play.Graph().Run());
  if (c.bCutFirstPass) {
    ASSERT_TRUE(play.Sink()->WaitUntilBlocked(kGenerous));  // the second block, held
  } else {
    ASSERT_TRUE(play.WaitForEnds(1, kGenerous));
  }
  play.AdvanceMs(1000);
  ASSERT_HR(S_OK, play.Seek(kSeekTo, AM_SEEKING_AbsolutePositioning));
  // Once the flush has come the first pass delivers no more; the second one's samples may pass.
  ASSERT_TRUE(WaitUntil([&] { return play.Sink()->BeginFlushCount() >= 1; }, kGenerous));
  if (c.bCutFirstPass) play.Sink()->BlockAfterSamples(SIZE_MAX);
  ASSERT_TRUE(play.WaitForEnds(c.bCutFirstPass ? 1 : 2, kGenerous));
  const std::vector<CTestSink::Sample> samples = play.Sink()->Samples();
  const std::vector<BYTE> delivered = play.Sink()->Bytes();
  ASSERT_TRUE(play.LastPassBytes() == ReferencePassBytes(bytes, entry, sourceKind));

  const CViewed viewed = View(kind, delivered, samples, !c.bCutFirstPass, true);
  ASSERT_EQ(viewed.error, "");
  EXPECT_EQ(viewed.stats.llErrors, 0) << viewed.stats.firstError;
  EXPECT_EQ(Unlike(viewed, originals), 0);
  // The first pass: the original's first frames (all of them when it played to its end).
  const std::vector<uint64_t>& first = viewed.passes[0];
  ASSERT_LE(first.size(), original.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), original.begin()));
  if (c.bCutFirstPass) {
    EXPECT_GT(first.size(), 0u);
  } else {
    EXPECT_EQ(first.size(), original.size());
  }
  // The second: what a decoder starting at the entry point makes of the original, which from
  // its first whole frame on (the I-picture; the second audio frame) is the whole file's.
  const std::vector<uint64_t>& second = viewed.passes[1];
  std::vector<uint64_t> want;
  for (const CFrameRecord& f : fromEntry.frames) want.push_back(f.ullChecksum);
  EXPECT_TRUE(second == want);
  ASSERT_EQ(want.size() - static_cast<size_t>(entryFrame.nDecodedBefore),
            original.size() - static_cast<size_t>(entryFrame.llWholeIndex));
  EXPECT_TRUE(std::equal(want.begin() + entryFrame.nDecodedBefore, want.end(),
                         original.begin() + entryFrame.llWholeIndex));

  // For the record: the same samples as one continuous stream.
  const CViewed continuous = View(kind, delivered, samples, !c.bCutFirstPass, false);
  std::printf(
      "%s: as a viewer %zu + %zu frames, %d unlike the original's, %lld errors; as one "
      "stream %zu + %zu frames, %d unlike the original's, %lld errors\n",
      c.pszName, first.size(), second.size(), Unlike(viewed, originals),
      static_cast<long long>(viewed.stats.llErrors), continuous.passes[0].size(),
      continuous.passes[1].size(), Unlike(continuous, originals),
      static_cast<long long>(continuous.stats.llErrors));
}

INSTANTIATE_TEST_SUITE_P(
    , ViewerSeek,
    ::testing::Values(Case{"VideoAfterTheEnd", true, false}, Case{"VideoCut", true, true},
                      Case{"AudioAfterTheEnd", false, false}, Case{"AudioCut", false, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.pszName); });

}  // namespace
