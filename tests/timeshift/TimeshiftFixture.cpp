// The timeshift tests' streams and fixture.
#include "TimeshiftFixture.h"

namespace timeshift {

Stream StreamNamed(const std::string& name) {
  if (name == "clip") return {L"clip.ves", ESourceKind::Video, TestDataBytes(L"clip25.ves")};
  if (name == "tone") return {L"tone.aes", ESourceKind::Audio, TestDataBytes(L"tone.aes")};
  if (name == "layer1") return {L"layer1.aes", ESourceKind::Audio, SyntheticAudio(32000, 1, 120)};
  if (name == "mix") return {L"mix.aes", ESourceKind::Audio, MixedAudio()};
  // Starts from the defaults, 8 GOPs of 12 pictures at code 3, so each name below changes only the
  // fields that set it apart.
  SYNTHETIC_VIDEO video;
  if (name == "oneseq") {
    video.bSequencePerGroup = false;
  } else if (name == "leading") {
    video.nLeadingPictures = 5;
    video.nFrameRateCode = 4;
  } else {
    // Not fatal: the test is marked failed, yet the default video is still returned under the
    // unknown name.
    ADD_FAILURE() << "no stream " << name;
  }
  return {std::wstring(name.begin(), name.end()) + L".ves", ESourceKind::Video,
          SyntheticVideo(video)};
}

void TimeshiftTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(m_com.Result()));
  ASSERT_TRUE(m_dir.IsValid());
  m_lObjectsAtStart = CBaseObject::ObjectsActive();
}

void TimeshiftTest::TearDown() {
  // The fixture's members outlive TearDown, so the playback must let go of its filter, sink and
  // graph here, before the objects are counted.
  m_play.Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart);
}

void TimeshiftTest::Open(const Stream& stream, DWORD dwFlags, bool bSignal, size_t cb,
                         bool bSidecar) {
  m_stream = stream;
  ASSERT_FALSE(m_stream.bytes.empty());
  // SIZE_MAX clamps to the whole stream; 0 writes an empty file, a recording that has only begun.
  m_written = cb < m_stream.bytes.size() ? cb : m_stream.bytes.size();
  m_path = m_dir.File(m_stream.file);
  ASSERT_TRUE(WriteFileBytes(m_path, m_stream.bytes.data(), m_written));
  ASSERT_EQ(m_play.Open(m_path, dwFlags, bSidecar), "");
  if (bSignal) {
    ASSERT_HR(S_OK, m_play.Source()->SignalEndOfWriting());
  }
}

// cbUpTo is the file's total length afterwards, not the amount to add: with 30000 bytes written,
// AppendRest(70000) appends 40000. A length already reached appends nothing and succeeds.
bool TimeshiftTest::AppendRest(size_t cbUpTo) {
  const size_t cb = cbUpTo < m_stream.bytes.size() ? cbUpTo : m_stream.bytes.size();
  if (cb <= m_written) return true;
  const bool bOk = AppendFileBytes(m_path, m_stream.bytes.data() + m_written, cb - m_written);
  m_written = cb;
  return bOk;
}

// Probes only the written prefix, so a time past its end gives the last entry point so far, and
// the same time may give a later one after AppendRest.
REFERENCE_ENTRY TimeshiftTest::EntryAt(LONGLONG llTime) const {
  const Bytes written(m_stream.bytes.begin(),
                      m_stream.bytes.begin() + static_cast<ptrdiff_t>(m_written));
  return ReferenceEntryAt(written, ReferenceProbe(written, m_stream.kind, 0), m_stream.kind,
                          llTime);
}

LONGLONG TimeshiftTest::FrameTime(LONGLONG n) const {
  const REFERENCE_PROBE probe = ReferenceProbe(m_stream.bytes, m_stream.kind, 0);
  // Pictures are timed by arithmetic alone, so n may lie beyond the stream; audio frames are
  // looked up in the probe's list.
  if (m_stream.kind == ESourceKind::Video) return ReferencePictureTime(probe.nFrameRateCode, n);
  EXPECT_LT(n, static_cast<LONGLONG>(probe.audioFrames.size()));
  return ReferenceAudioTime(probe.audioFrames[static_cast<size_t>(n)].llTime);
}

LONGLONG TimeshiftTest::Current() {
  // Not a valid position, so a failed call that writes nothing can't pass for 0.
  LONGLONG llCurrent = -1;
  EXPECT_HR(S_OK, Seeking()->GetCurrentPosition(&llCurrent));
  return llCurrent;
}

LONGLONG TimeshiftTest::Duration() {
  LONGLONG llDuration = -1;
  EXPECT_HR(S_OK, Seeking()->GetDuration(&llDuration));
  return llDuration;
}

}  // namespace timeshift
