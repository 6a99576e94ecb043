// The timeshift mode's seeks with the real decoder as the oracle: every video fixture (each
// frame_rate_code, open and closed GOPs, with and without repeated sequence headers) and audio
// fixture is played through the filter and sought to every entry point, between entry points and
// beyond the end; the bytes each seek delivers start at the reference entry point (with the
// sequence header first where the GOP needs it), decode, in the samples' chunks, without a decoder
// error, and the first picture (the second audio frame, see StreamEntry.h) equals the one that
// decoding the whole file gives at that entry point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecodeTestUtil.h"
#include "StreamEntry.h"
#include "TestFiles.h"
#include "TestHResult.h"
#include "TimelineReference.h"
#include "TimeshiftPlayback.h"

namespace {

constexpr DWORD kGenerous = 20000;

struct Played {
  std::string path;
  ESourceKind kind;
};

std::vector<Played> Streams() {
  std::vector<Played> streams = {{CommittedPath("clip25.ves"), ESourceKind::Video},
                                 {CommittedPath("tone.aes"), ESourceKind::Audio}};
  for (const CVideoFixture& f : g_aVideoFixtures)
    streams.push_back({GeneratedPath(f.pszName), ESourceKind::Video});
  for (const CAudioFixture& f : g_aAudioFixtures)
    streams.push_back({GeneratedPath(f.pszName), ESourceKind::Audio});
  return streams;
}

// The targets: each entry point's time (every fourth frame of audio), half way to the next, and
// beyond the end.
std::vector<LONGLONG> Targets(const std::vector<REFERENCE_ENTRY>& entries, ESourceKind kind) {
  std::vector<LONGLONG> targets;
  const size_t step = kind == ESourceKind::Audio ? 4 : 1;
  for (size_t i = 0; i < entries.size(); i += step) {
    targets.push_back(entries[i].llTime);
    if (i + 1 < entries.size()) targets.push_back((entries[i].llTime + entries[i + 1].llTime) / 2);
  }
  targets.push_back(entries.back().llTime + 100000000);
  return targets;
}

TEST(TimeshiftDecode, EverySeekDecodesAsTheWholeFileDoesFromItsEntryPoint) {
  CComInit com;
  ASSERT_TRUE(SUCCEEDED(com.Result()));
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  int seeks = 0;
  int usingPrefix = 0;
  for (const Played& s : Streams()) {
    SCOPED_TRACE(s.path);
    const std::vector<uint8_t> bytes = FileBytes(s.path);
    ASSERT_FALSE(bytes.empty());
    const std::wstring copy =
        dir.File(s.kind == ESourceKind::Video ? L"play" + std::to_wstring(seeks) + L".ves"
                                              : L"play" + std::to_wstring(seeks) + L".aes");
    ASSERT_TRUE(WriteFileBytes(copy, bytes));
    CEntryPointDecoder oracle;
    ASSERT_EQ(oracle.Open(s.path), "");
    const EStreamKind decodeKind =
        s.kind == ESourceKind::Video ? EStreamKind::Video : EStreamKind::Audio;
    const REFERENCE_PROBE probe = ReferenceProbe(bytes, s.kind, 0);
    const std::vector<REFERENCE_ENTRY> entries = ReferenceEntries(bytes, probe, s.kind);

    CTimeshiftPlayback play;
    ASSERT_EQ(play.Open(copy, ZEL_FOLLOW_TIMESHIFT), "");
    ASSERT_HR(S_OK, play.Source()->SignalEndOfWriting());
    ASSERT_HR(S_OK, play.Graph().Run());
    ASSERT_TRUE(play.WaitForEnds(1, kGenerous));
    for (LONGLONG t : Targets(entries, s.kind)) {
      SCOPED_TRACE(t);
      const REFERENCE_ENTRY want = ReferenceEntryAt(bytes, probe, s.kind, t);
      play.Sink()->ClearRecords();
      play.AdvanceMs(1000);
      ASSERT_HR(S_OK, play.Seek(t, AM_SEEKING_AbsolutePositioning));
      ASSERT_TRUE(play.WaitForEnds(1, kGenerous));
      ++seeks;
      usingPrefix += want.llPrefixOffset >= 0 ? 1 : 0;
      const std::vector<BYTE> pass = play.LastPassBytes();
      ASSERT_TRUE(pass == ReferencePassBytes(bytes, want, s.kind)) << "from " << want.llOffset;

      // The pass decoded in the chunks it was delivered in.
      CStreamDecoder decoder(decodeKind);
      std::vector<uint64_t> checksums;
      decoder.SetFrameCallback(
          [&](const CDecodedFrame& frame) { checksums.push_back(frame.Checksum()); });
      size_t at = 0;
      for (const CTestSink::Sample& sample : play.Sink()->Samples()) {
        ASSERT_EQ(decoder.Feed(pass.data() + at, static_cast<size_t>(sample.lActual)), "");
        at += static_cast<size_t>(sample.lActual);
      }
      ASSERT_EQ(decoder.Flush(), "");
      EXPECT_EQ(decoder.Stats().llErrors, 0) << decoder.Stats().firstError;

      CEntryFrame entry = {};
      const bool bLastAudioFrame =
          s.kind == ESourceKind::Audio && want.llOffset == probe.audioFrames.back().llOffset;
      if (bLastAudioFrame) continue;  // no second frame to compare
      ASSERT_EQ(oracle.DecodeFrom(want.llOffset, &entry), "");
      ASSERT_GT(checksums.size(), static_cast<size_t>(entry.nDecodedBefore));
      EXPECT_EQ(checksums[static_cast<size_t>(entry.nDecodedBefore)], entry.ullChecksum);
    }
  }
  EXPECT_GT(seeks, 300);
  EXPECT_GT(usingPrefix, 10) << "GOPs whose sequence header came first";
}

}  // namespace
