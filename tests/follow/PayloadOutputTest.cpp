// The payload output (ZEL_FOLLOW_PAYLOAD_OUTPUT) through the filter and a graph with the test
// sink: the flag's checks (refused while connected, combinable with every other flag), the types
// the pin proposes and their format blocks, one picture or whole audio frames per sample with
// its sync point and times, the samples together the file, the stream-type fallback, live delivery
// of a growing file, buffers that grow for a picture larger than they are, and timeshift passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FollowGraphFixture.h"
#include "core/PayloadFormat.h"
#include "core/PayloadFramer.h"
#include "core/StreamIndex.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr LONGLONG kFrame25 = 400000;
constexpr size_t kPinReadBytes = 64u << 10;  // the payload output's reads from the file

// The offsets of the picture start codes (00 00 01 00) in b.
std::vector<size_t> PictureOffsets(const Bytes& b) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) offsets.push_back(i);
  }
  return offsets;
}

// The picture coding type of the one picture in b.
int PictureType(const Bytes& b) {
  const std::vector<size_t> at = PictureOffsets(b);
  return at.size() == 1 && at[0] + 5 < b.size() ? (b[at[0] + 5] >> 3) & 7 : -1;
}

// The lengths of the audio frames b consists of; empty unless it is whole frames.
std::vector<size_t> AudioFrameLengths(const Bytes& b) {
  std::vector<size_t> lengths;
  DWORD dwHz = 0;
  DWORD dwSamples = 0;
  for (size_t i = 0; i < b.size();) {
    const DWORD cb = b.size() - i >= 4 ? AudioFrameLength(b.data() + i, &dwHz, &dwSamples) : 0;
    if (cb <= 4 || cb > b.size() - i) return {};
    lengths.push_back(cb);
    i += cb;
  }
  return lengths;
}

class PayloadOutputTest : public FollowGraphTest {
 protected:
  // Loads `bytes` as a file named `name`, adds it and a sink that takes any type (or only the
  // stream type) to a graph, sets the flags and connects.
  void BuildPayload(const std::wstring& name, const Bytes& bytes, DWORD dwFlags,
                    bool bAnyType = true, bool bConnect = true) {
    m_path = m_dir.File(name);
    ASSERT_TRUE(WriteFileBytes(m_path, bytes));
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    m_pSink->AcceptAnyMediaType(bAnyType);
    PlaybackSetup setup;
    setup.llSidecarFrames = -1;  // probed, as a host's file is
    setup.bConnect = false;
    ASSERT_EQ(BuildPlayback(m_path, m_pSink->Filter(), &m_graph, &m_pSource, setup), "");
    m_pFollow = FollowControlOf(m_pSource);
    ASSERT_NE(m_pFollow, nullptr);
    ASSERT_HR(S_OK, m_pFollow->SetFollowMode(dwFlags));
    if (bConnect) {
      ASSERT_HR(S_OK, m_graph.ConnectFilters(AsBaseFilter(m_pSource), m_pSink->Filter()));
    }
  }

  void SignalEnd() { m_pSource->SignalEndOfWriting(); }

  // Runs a finished file to its end of stream.
  void PlayToEnd() {
    SignalEnd();
    ASSERT_HR(S_OK, m_graph.Run());
    ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
  }

  CMediaType Connected() {
    CMediaType mt;
    AM_MEDIA_TYPE amt = {};
    if (m_pSink->InputPin()->ConnectionMediaType(&amt) == S_OK) {
      mt = amt;
      FreeMediaType(amt);
    }
    return mt;
  }

  // The sink's samples as byte strings.
  std::vector<Bytes> SampleBytes() {
    const Bytes all = m_pSink->Bytes();
    std::vector<Bytes> out;
    for (const CTestSink::Sample& s : m_pSink->Samples()) {
      out.emplace_back(all.begin() + static_cast<long>(s.offset),
                       all.begin() + static_cast<long>(s.offset + s.lActual));
    }
    return out;
  }
};

// Accepted alone and with every other flag combination that is valid, unconnected; refused while
// connected (the flags unchanged), where the other flags still change.
TEST_F(PayloadOutputTest, FlagCombinesAndIsRefusedWhileConnected) {
  BuildPayload(L"clip.ves", TestDataBytes(L"clip25.ves"), 0, true, false);
  const DWORD others[] = {0,
                          ZEL_FOLLOW_WAKE_ON_GROWTH,
                          ZEL_FOLLOW_ALL,
                          ZEL_FOLLOW_EVENTS,
                          ZEL_FOLLOW_TIMESHIFT,
                          ZEL_FOLLOW_END_ON_WRITER_CLOSE,
                          ZEL_FOLLOW_ALL | ZEL_FOLLOW_TIMESHIFT | ZEL_FOLLOW_END_ON_WRITER_CLOSE};
  DWORD dwFlags = 0;
  for (DWORD dwOther : others) {
    SCOPED_TRACE(dwOther);
    EXPECT_HR(S_OK, m_pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT | dwOther));
    ASSERT_HR(S_OK, m_pFollow->GetFollowMode(&dwFlags));
    EXPECT_EQ(dwFlags, ZEL_FOLLOW_PAYLOAD_OUTPUT | dwOther);
  }
  EXPECT_HR(E_INVALIDARG,
            m_pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT | ZEL_FOLLOW_PARTIAL_BLOCKS));

  ASSERT_HR(S_OK, m_pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT));
  ASSERT_HR(S_OK, m_graph.ConnectFilters(AsBaseFilter(m_pSource), m_pSink->Filter()));
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pFollow->SetFollowMode(0));
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pFollow->SetFollowMode(ZEL_FOLLOW_ALL));
  ASSERT_HR(S_OK, m_pFollow->GetFollowMode(&dwFlags));
  EXPECT_EQ(dwFlags, ZEL_FOLLOW_PAYLOAD_OUTPUT);
  EXPECT_HR(S_OK, m_pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT | ZEL_FOLLOW_ALL));
  ASSERT_HR(S_OK, m_graph.Run());
  EXPECT_HR(VFW_E_NOT_STOPPED, m_pFollow->SetFollowMode(ZEL_FOLLOW_ALL));
  ASSERT_HR(S_OK, m_graph.Stop());

  // Set before the connection and without it, the flag cannot be set once connected either.
  IPin* pOut = FindPinByDirection(AsBaseFilter(m_pSource), PINDIR_OUTPUT);
  ASSERT_NE(pOut, nullptr);
  ASSERT_HR(S_OK, m_graph.Builder()->Disconnect(pOut));
  ASSERT_HR(S_OK, m_graph.Builder()->Disconnect(m_pSink->InputPin()));
  ASSERT_HR(S_OK, m_pFollow->SetFollowMode(0));
  ASSERT_HR(S_OK, m_graph.ConnectFilters(AsBaseFilter(m_pSource), m_pSink->Filter()));
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT));
  pOut->Release();
}

// With the flag the pin proposes the payload type, then the stream type; without it, the stream
// type alone. The payload types' fields and format blocks.
TEST_F(PayloadOutputTest, ProposedTypesAndFormatBlocks) {
  struct Case {
    const wchar_t* file;
    const GUID* major;
    const GUID* sub;
    const GUID* format;
    BOOL bTemporal;
  };
  const Case cases[] = {
      {L"clip25.ves", &MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload, &FORMAT_MPEGVideo, TRUE},
      {L"tone.aes", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload, &FORMAT_WaveFormatEx, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file, c.file + std::wcslen(c.file)));
    const std::wstring path = m_dir.File(c.file);
    ASSERT_TRUE(WriteFileBytes(path, TestDataBytes(c.file)));
    HRESULT hr = E_FAIL;
    CZelSourceControl* pSource = CreateLoadedSource(path, &hr);
    ASSERT_NE(pSource, nullptr);
    CVixMediaStream* pPin = pSource->Stream();
    CMediaType mt;
    ASSERT_HR(S_OK, pPin->GetMediaType(0, &mt));
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
    EXPECT_HR(S_OK, pPin->CheckMediaType(&mt));

    IZelFollowControl* pFollow = nullptr;
    ASSERT_HR(S_OK, AsBaseFilter(pSource)->QueryInterface(IID_IZelFollowControl,
                                                          reinterpret_cast<void**>(&pFollow)));
    // Without the flag the payload type is neither proposed nor accepted.
    CMediaType payload;
    ASSERT_HR(S_OK, pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT));
    ASSERT_HR(S_OK, pPin->GetMediaType(0, &payload));
    ASSERT_HR(S_OK, pFollow->SetFollowMode(0));
    EXPECT_HR(E_FAIL, pPin->CheckMediaType(&payload));
    ASSERT_HR(S_OK, pFollow->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT));

    EXPECT_TRUE(IsEqualGUID(payload.majortype, *c.major));
    EXPECT_TRUE(IsEqualGUID(payload.subtype, *c.sub));
    EXPECT_TRUE(IsEqualGUID(payload.formattype, *c.format));
    EXPECT_EQ(payload.bFixedSizeSamples, FALSE);
    EXPECT_EQ(payload.bTemporalCompression, c.bTemporal);
    EXPECT_HR(S_OK, pPin->CheckMediaType(&payload));
    CMediaType stream;
    ASSERT_HR(S_OK, pPin->GetMediaType(1, &stream));
    EXPECT_TRUE(stream == mt);
    EXPECT_HR(S_OK, pPin->CheckMediaType(&stream));
    CMediaType none;
    EXPECT_HR(VFW_S_NO_MORE_ITEMS, pPin->GetMediaType(2, &none));
    if (c.bTemporal) {
      ASSERT_GE(payload.cbFormat, MPEG1VIDEOINFO_HEADER_BYTES + 12);
      MPEG1VIDEOINFO info;
      std::memcpy(&info, payload.pbFormat, sizeof(info));
      EXPECT_EQ(payload.cbFormat, MPEG1VIDEOINFO_HEADER_BYTES + info.cbSequenceHeader);
      EXPECT_EQ(info.hdr.bmiHeader.biWidth, 176);
      EXPECT_EQ(info.hdr.bmiHeader.biHeight, 144);
      EXPECT_EQ(info.hdr.AvgTimePerFrame, 400000);
      const Bytes file = TestDataBytes(c.file);
      EXPECT_EQ(0, std::memcmp(payload.pbFormat + MPEG1VIDEOINFO_HEADER_BYTES, file.data(),
                               info.cbSequenceHeader));
      // Another block (another header) is refused.
      CMediaType other(payload);
      other.pbFormat[MPEG1VIDEOINFO_HEADER_BYTES + 7] ^= 0x0F;
      EXPECT_HR(E_FAIL, pPin->CheckMediaType(&other));
    } else {
      ASSERT_EQ(payload.cbFormat, sizeof(MPEG1WAVEFORMAT));
      MPEG1WAVEFORMAT wf;
      std::memcpy(&wf, payload.pbFormat, sizeof(wf));
      EXPECT_EQ(wf.wfx.wFormatTag, WAVE_FORMAT_MPEG);
      EXPECT_EQ(wf.wfx.cbSize, 22);
      EXPECT_EQ(wf.wfx.nChannels, 1);
      EXPECT_EQ(wf.wfx.nSamplesPerSec, 44100u);
      EXPECT_EQ(wf.fwHeadLayer, ACM_MPEG_LAYER2);
      EXPECT_EQ(wf.dwHeadBitrate, 128000u);
      EXPECT_EQ(wf.fwHeadMode, ACM_MPEG_SINGLECHANNEL);
    }
    pFollow->Release();
    EXPECT_EQ(pSource->NonDelegatingRelease(), 0u);
  }
}

// A file whose first header is not written yet: the stream type alone, until it is.
TEST_F(PayloadOutputTest, PayloadTypeOnceTheHeaderIsThere) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  BuildPayload(L"early.ves", Bytes(file.begin(), file.begin() + 6), ZEL_FOLLOW_PAYLOAD_OUTPUT, true,
               false);
  CVixMediaStream* pPin = m_pSource->Stream();
  CMediaType mt;
  ASSERT_HR(S_OK, pPin->GetMediaType(0, &mt));
  EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
  EXPECT_HR(VFW_S_NO_MORE_ITEMS, pPin->GetMediaType(1, &mt));
  ASSERT_TRUE(AppendFileBytes(m_path, file.data() + 6, 4090));
  ASSERT_HR(S_OK, pPin->GetMediaType(0, &mt));
  EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Payload));
}

// The video fixture: one picture per sample, the samples together the file, I-pictures the sync
// points, start times every display number once at 25 fps, stop = start + a frame, the first
// sample a discontinuity.
TEST_F(PayloadOutputTest, VideoPicturesWithTimes) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  BuildPayload(L"clip.ves", file, ZEL_FOLLOW_PAYLOAD_OUTPUT);
  EXPECT_TRUE(IsEqualGUID(Connected().subtype, MEDIASUBTYPE_MPEG1Payload));
  PlayToEnd();
  EXPECT_EQ(m_pSink->Bytes(), file);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  const std::vector<Bytes> bytes = SampleBytes();
  ASSERT_EQ(samples.size(), PictureOffsets(file).size());
  std::set<LONGLONG> starts;
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const CTestSink::Sample& s = samples[i];
    ASSERT_EQ(PictureOffsets(bytes[i]).size(), 1u);
    EXPECT_EQ(s.bSyncPoint, PictureType(bytes[i]) == 1);
    EXPECT_EQ(s.bDiscontinuity, i == 0);
    ASSERT_TRUE(s.bTimeSet && s.bStopSet);
    EXPECT_EQ(s.tStart % kFrame25, 0);
    EXPECT_EQ(s.tStop, s.tStart + kFrame25);
    starts.insert(s.tStart);
  }
  EXPECT_TRUE(samples[0].bSyncPoint);
  ASSERT_EQ(starts.size(), samples.size());
  EXPECT_EQ(*starts.begin(), 0);
  EXPECT_EQ(*starts.rbegin(), static_cast<LONGLONG>(samples.size() - 1) * kFrame25);
}

// The audio fixture: whole frames per sample, as many as were read, up to AUDIO_BATCH_MAX_TIME;
// every sample a sync point, its times the durations of the frames before it and in it.
TEST_F(PayloadOutputTest, AudioFramesWithTimes) {
  const Bytes file = TestDataBytes(L"tone.aes");
  BuildPayload(L"tone.aes", file, ZEL_FOLLOW_PAYLOAD_OUTPUT);
  EXPECT_TRUE(IsEqualGUID(Connected().subtype, MEDIASUBTYPE_MPEG1AudioPayload));
  PlayToEnd();
  EXPECT_EQ(m_pSink->Bytes(), file);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  const std::vector<Bytes> bytes = SampleBytes();
  ASSERT_GT(samples.size(), 10u);
  LONGLONG llFrames = 0;  // before the sample
  size_t cFull = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<size_t> lengths = AudioFrameLengths(bytes[i]);
    ASSERT_FALSE(lengths.empty());
    for (size_t cb : lengths) {
      EXPECT_GE(cb, 417u);  // 128 kbit/s at 44.1 kHz: 417 or 418 bytes
      EXPECT_LE(cb, 418u);
    }
    EXPECT_TRUE(samples[i].bSyncPoint);
    EXPECT_EQ(samples[i].bDiscontinuity, i == 0);
    EXPECT_EQ(samples[i].tStart, llFrames * 1152 * 10000000 / 44100);
    llFrames += static_cast<LONGLONG>(lengths.size());
    EXPECT_EQ(samples[i].tStop, llFrames * 1152 * 10000000 / 44100);
    EXPECT_LE(samples[i].tStop - samples[i].tStart, AUDIO_BATCH_MAX_TIME);
    cFull += lengths.size() == 3;
  }
  // Three frames of 26.1 ms fill 100 ms: each sample but the last and those at a read's end.
  EXPECT_GE(cFull + 2 + file.size() / kPinReadBytes, samples.size());
}

// Live: an audio frame complete in a growing file goes out at once, not held back to fill a
// sample; one half written waits for its last byte.
TEST_F(PayloadOutputTest, LiveAudioFramesGoOutWhenComplete) {
  const Bytes file = TestDataBytes(L"tone.aes");
  std::vector<size_t> ends;
  for (size_t cb : AudioFrameLengths(file)) ends.push_back((ends.empty() ? 0 : ends.back()) + cb);
  ASSERT_GT(ends.size(), 8u);
  size_t cbWritten = ends[0] + 100;
  BuildPayload(L"live.aes", Bytes(file.begin(), file.begin() + static_cast<long>(cbWritten)),
               ZEL_FOLLOW_PAYLOAD_OUTPUT | ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_PARTIAL_BLOCKS);
  ASSERT_HR(S_OK, m_graph.Run());
  for (size_t k = 1; k < 6; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(m_pSink->WaitForSamples(k, kPrompt));
    EXPECT_EQ(m_pSink->Bytes().size(), ends[k - 1]);
    const size_t cbTo = ends[k] + 100;
    ASSERT_TRUE(AppendFileBytes(m_path, file.data() + cbWritten, cbTo - cbWritten));
    cbWritten = cbTo;
  }
  ASSERT_TRUE(AppendFileBytes(m_path, file.data() + cbWritten, file.size() - cbWritten));
  SignalEnd();
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
  EXPECT_EQ(m_pSink->Bytes(), file);
  for (const Bytes& b : SampleBytes()) EXPECT_FALSE(AudioFrameLengths(b).empty());
}

// With the flag but a downstream that takes only the stream type: today's delivery, blocks
// without times, as without the flag.
TEST_F(PayloadOutputTest, StreamTypeFallbackDeliversBlocks) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  BuildPayload(L"clip.ves", file, ZEL_FOLLOW_PAYLOAD_OUTPUT, false);
  EXPECT_TRUE(IsEqualGUID(Connected().majortype, MEDIATYPE_Stream));
  PlayToEnd();
  EXPECT_EQ(m_pSink->Bytes(), file);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  ASSERT_EQ(samples.size(), 1u);  // 361 KiB: one block of at most 1 MiB
  EXPECT_EQ(samples[0].lActual, static_cast<long>(file.size()));
  EXPECT_FALSE(samples[0].bTimeSet);
  EXPECT_TRUE(samples[0].bSyncPoint);
}

// Live: a growing file's pictures come as they are completed, whole, and all of them in the end.
TEST_F(PayloadOutputTest, LiveGrowingFileWholePictures) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  BuildPayload(L"live.ves", Bytes(file.begin(), file.begin() + 4096),
               ZEL_FOLLOW_PAYLOAD_OUTPUT | ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_PARTIAL_BLOCKS);
  ASSERT_HR(S_OK, m_graph.Run());
  // Uneven chunks, so that pictures are split between appends.
  CChunkedWriter writer(m_path, Bytes(file.begin() + 4096, file.end()), 7001);
  writer.Start(1);
  ASSERT_TRUE(writer.Join());
  // Everything but the last picture is complete without the end of writing.
  const size_t cPictures = PictureOffsets(file).size();
  ASSERT_TRUE(m_pSink->WaitForSamples(cPictures - 1, kPrompt));
  EXPECT_EQ(m_pSink->SampleCount(), cPictures - 1);
  SignalEnd();
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
  EXPECT_EQ(m_pSink->Bytes(), file);
  for (const Bytes& b : SampleBytes()) ASSERT_EQ(PictureOffsets(b).size(), 1u);
}

// A picture larger than the buffers: the allocator's buffers grow and it goes out whole.
TEST_F(PayloadOutputTest, BuffersGrowForALargePicture) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  const std::vector<size_t> at = PictureOffsets(file);
  // The fixture up to its third picture, a picture of 1.5 MiB, the rest.
  Bytes big = {0, 0, 1, 0, 0x00, 0x10, 0xFF, 0xF8};  // temporal_reference 0, an I-picture
  for (size_t i = 0; i < (3u << 19); ++i) big.push_back(static_cast<BYTE>(0x80 | (i & 0x7F)));
  const Bytes stream =
      JoinedBytes({Bytes(file.begin(), file.begin() + static_cast<long>(at[2])), big,
                   Bytes(file.begin() + static_cast<long>(at[2]), file.end())});
  BuildPayload(L"big.ves", stream, ZEL_FOLLOW_PAYLOAD_OUTPUT);
  ALLOCATOR_PROPERTIES before = {};
  ASSERT_HR(S_OK, m_pSink->NegotiatedProperties(&before));
  EXPECT_LT(before.cbBuffer, static_cast<long>(big.size()));
  PlayToEnd();
  EXPECT_EQ(m_pSink->Bytes(), stream);
  const std::vector<Bytes> bytes = SampleBytes();
  ASSERT_EQ(bytes.size(), at.size() + 1);
  EXPECT_EQ(bytes[2], big);
  ALLOCATOR_PROPERTIES after = {};
  ASSERT_HR(S_OK, m_pSink->NegotiatedProperties(&after));
  EXPECT_GE(after.cbBuffer, static_cast<long>(big.size()));
}

// A stop while the downstream holds a picture in Receive: that delivery is cut short, and the
// next Run delivers the same picture again (a discontinuity, after the segment), so the
// pictures of both runs together are the file's, none lost or twice.
TEST_F(PayloadOutputTest, PictureCutShortByAStopComesAgain) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  BuildPayload(L"clip.ves", file, ZEL_FOLLOW_PAYLOAD_OUTPUT);
  m_pSink->BlockAfterSamples(5);
  SignalEnd();
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitUntilBlocked(kPrompt));
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_EQ(m_pSink->SampleCount(), 5u);
  EXPECT_GE(m_pSink->RejectedCount(), 1u);
  m_pSink->BlockAfterSamples(SIZE_MAX);
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
  EXPECT_EQ(m_pSink->Bytes(), file);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  ASSERT_EQ(samples.size(), PictureOffsets(file).size());
  EXPECT_TRUE(samples[0].bDiscontinuity);
  EXPECT_TRUE(samples[5].bDiscontinuity);
  EXPECT_FALSE(samples[6].bDiscontinuity);
}

// Timeshift: after a seek the segment starts at the entry point's time, its first sample is a
// discontinuity that begins with the sequence header (and an open GOP's header with broken_link
// set), and each picture's time plus the segment's start is its time in a playback from the
// start.
TEST_F(PayloadOutputTest, TimeshiftSeekSegmentsStartAtTheEntryPoint) {
  const Bytes file = TestDataBytes(L"clip25.ves");
  BuildPayload(L"clip.ves", file, ZEL_FOLLOW_PAYLOAD_OUTPUT | ZEL_FOLLOW_TIMESHIFT);
  PlayToEnd();
  const std::vector<CTestSink::Sample> full = m_pSink->Samples();
  const std::vector<Bytes> fullBytes = SampleBytes();
  ASSERT_EQ(m_pSink->Bytes(), file);
  ASSERT_HR(S_OK, m_graph.Stop());
  m_pSink->ClearRecords();

  IMediaSeeking* pSeeking = PinSeeking(m_pSource);
  ASSERT_NE(pSeeking, nullptr);
  // Between the entry points at 108 and 120 pictures (a GOP of 12 each).
  LONGLONG llCurrent = 45678900;
  EXPECT_HR(S_OK, pSeeking->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning));
  pSeeking->Release();
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
  const std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  ASSERT_FALSE(segments.empty());
  const LONGLONG llSegment = segments.back().tStart;
  EXPECT_EQ(llSegment, 108 * kFrame25);
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  const std::vector<Bytes> bytes = SampleBytes();
  ASSERT_EQ(samples.size(), full.size() - 108);
  ASSERT_GE(bytes[0].size(), 4u);
  EXPECT_EQ(Bytes(bytes[0].begin(), bytes[0].begin() + 4), (Bytes{0, 0, 1, 0xB3}));
  // Its GOP header marks an open GOP's leading B-pictures as undecodable (broken_link), which
  // the same header in the playback from the start does not.
  auto gopFlags = [](const Bytes& b) {
    for (size_t i = 0; i + 7 < b.size(); ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB8)
        return int(b[i + 7] & 0x60);
    }
    return -1;
  };
  EXPECT_EQ(gopFlags(fullBytes[108]), 0);  // the fixture's GOPs after the first are open
  EXPECT_EQ(gopFlags(bytes[0]), 0x20);
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].bDiscontinuity, i == 0);
    // The same picture in the playback from the start: the bytes from its start code on.
    const size_t at = PictureOffsets(bytes[i])[0];
    const Bytes picture(bytes[i].begin() + static_cast<long>(at), bytes[i].end());
    const Bytes& same = fullBytes[108 + i];
    ASSERT_GE(same.size(), picture.size());
    EXPECT_TRUE(
        std::equal(picture.begin(), picture.end(), same.end() - static_cast<long>(picture.size())));
    EXPECT_EQ(samples[i].tStart + llSegment, full[108 + i].tStart);
    EXPECT_EQ(samples[i].bSyncPoint, full[108 + i].bSyncPoint);
  }
}

}  // namespace
