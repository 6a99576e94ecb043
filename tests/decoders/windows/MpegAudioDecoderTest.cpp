// The audio payload through the platform's own MPEG Audio Decoder (CLSID_CMpegAudioCodec; under
// Wine over GStreamer): our pin, the decoder, the test sink. The PCM equals libavcodec's decode
// of the same file (made at build time, ZEL_REFERENCE_PCM) within a few LSB and a frame of
// length; on the graph's clock the stream takes its duration from Run to EC_COMPLETE; and
// IGraphBuilder::Render on our pin builds a graph with the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGraph.h"
#include "TestHResult.h"
#include "TestSink.h"
#include "ZelPushSource.h"
#include "ZelSource.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kPrompt = 20000;
constexpr size_t kFrameSamples = 1152;

std::vector<short> AsSamples(const Bytes& bytes) {
  std::vector<short> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

// The largest difference of a and b with b shifted by lag samples, over what overlaps (at most
// cMax samples).
int MaxDifference(const std::vector<short>& a, const std::vector<short>& b, long lag, size_t cMax) {
  int nMax = 0;
  for (size_t i = 0; i < a.size() && i < cMax; ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(b.size())) continue;
    nMax = std::max(nMax, std::abs(a[i] - b[static_cast<size_t>(j)]));
  }
  return nMax;
}

class MpegAudioDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.IsValid());
    m_path = m_dir.File(L"tone.aes");
    ASSERT_TRUE(WriteFileBytes(m_path, TestDataBytes(L"tone.aes")));
    HRESULT hr = E_FAIL;
    m_pSource = CreateLoadedSource(m_path, &hr);
    ASSERT_NE(m_pSource, nullptr);
    ASSERT_HR(S_OK, m_pSource->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT));
    m_pSource->SignalEndOfWriting();  // the file is complete
    ASSERT_HR(S_OK, m_graph.Create());
    ASSERT_HR(S_OK, m_graph.Add(AsBaseFilter(m_pSource), L"source"));
  }
  void TearDown() override {
    m_graph.Release();
    if (m_pDecoder) m_pDecoder->Release();
    if (m_pSink) m_pSink->Release();
    if (m_pSource) {
      EXPECT_EQ(m_pSource->NonDelegatingRelease(), 0u);
    }
  }

  // Source -> decoder -> sink, connected pin to pin.
  void BuildDecoding() {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_CMpegAudioCodec, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, reinterpret_cast<void**>(&m_pDecoder)));
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    m_pSink->AcceptAnyMediaType(true);
    ASSERT_HR(S_OK, m_graph.Add(m_pDecoder, L"decoder"));
    ASSERT_HR(S_OK, m_graph.Add(m_pSink->Filter(), L"sink"));
    ASSERT_HR(S_OK, m_graph.ConnectFilters(AsBaseFilter(m_pSource), m_pDecoder));
    ASSERT_HR(S_OK, m_graph.ConnectFilters(m_pDecoder, m_pSink->Filter()));
  }

  std::wstring FilterNames() {
    std::wstring names;
    ForEachFilter([&](IBaseFilter* pFilter) {
      FILTER_INFO info = {};
      if (pFilter->QueryFilterInfo(&info) == S_OK) {
        names += std::wstring(info.achName) + L"; ";
        if (info.pGraph) info.pGraph->Release();
      }
    });
    return names;
  }
  bool HasFilter(const CLSID& clsid) {
    bool bFound = false;
    ForEachFilter([&](IBaseFilter* pFilter) {
      CLSID c = GUID_NULL;
      bFound = bFound || (pFilter->GetClassID(&c) == S_OK && IsEqualGUID(c, clsid));
    });
    return bFound;
  }
  template <class F>
  void ForEachFilter(F f) {
    IEnumFilters* pEnum = nullptr;
    if (m_graph.Builder()->EnumFilters(&pEnum) != S_OK) return;
    IBaseFilter* pFilter = nullptr;
    while (pEnum->Next(1, &pFilter, nullptr) == S_OK) {
      f(pFilter);
      pFilter->Release();
    }
    pEnum->Release();
  }

  CComInit m_com;
  CTempFolder m_dir;
  std::wstring m_path;
  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;
  IBaseFilter* m_pDecoder = nullptr;
  CTestSink* m_pSink = nullptr;
};

TEST_F(MpegAudioDecoderTest, PcmEqualsTheReferenceDecode) {
  BuildDecoding();
  AM_MEDIA_TYPE amt = {};
  ASSERT_HR(S_OK, m_pSink->InputPin()->ConnectionMediaType(&amt));
  ASSERT_TRUE(IsEqualGUID(amt.formattype, FORMAT_WaveFormatEx));
  ASSERT_GE(amt.cbFormat, sizeof(WAVEFORMATEX));
  const WAVEFORMATEX wf = *reinterpret_cast<const WAVEFORMATEX*>(amt.pbFormat);
  FreeMediaType(amt);
  EXPECT_EQ(wf.wFormatTag, 1);  // PCM
  EXPECT_EQ(wf.nChannels, 1);
  EXPECT_EQ(wf.nSamplesPerSec, 44100u);
  ASSERT_EQ(wf.wBitsPerSample, 16);

  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
  const std::vector<short> pcm = AsSamples(m_pSink->Bytes());
  std::vector<BYTE> referenceBytes;
  const std::string reference8 = ZEL_REFERENCE_PCM;
  ASSERT_TRUE(ReadFileBytes(std::wstring(reference8.begin(), reference8.end()), &referenceBytes));
  const std::vector<short> reference = AsSamples(referenceBytes);
  ASSERT_GT(reference.size(), 100 * kFrameSamples);
  const long lDifference = static_cast<long>(pcm.size()) - static_cast<long>(reference.size());
  EXPECT_LE(std::labs(lDifference), static_cast<long>(kFrameSamples));
  // A decoder may start its output a little earlier or later: the best lag within a frame on
  // the first frames, then all of it at that lag.
  long lBest = 0;
  int nBest = 1 << 30;
  for (long lag = -static_cast<long>(kFrameSamples); lag <= static_cast<long>(kFrameSamples);
       ++lag) {
    const int n = MaxDifference(pcm, reference, lag, 8 * kFrameSamples);
    if (n < nBest) {
      nBest = n;
      lBest = lag;
    }
  }
  EXPECT_LE(MaxDifference(pcm, reference, lBest, pcm.size()), 4) << "at lag " << lBest;
  // And it is no silence: the tone is there.
  EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 1000);
}

// On the graph's clock, with a sink that presents each sample at its time: Run to EC_COMPLETE
// takes the stream's duration (383 frames of 1152 samples at 44.1 kHz: 10.005 s) within 5 %.
TEST_F(MpegAudioDecoderTest, SlowPlaysInTheStreamsDuration) {
  BuildDecoding();
  m_pSink->PresentOnClock(true);
  m_pSink->NotifyCompleteOnEndOfStream(true);
  const ULONGLONG ullStart = GetTickCount64();
  ASSERT_HR(S_OK, m_graph.Run());
  LONG lCode = 0;
  ASSERT_HR(S_OK, m_graph.WaitForCompletion(60000, &lCode));
  const double dSeconds = static_cast<double>(GetTickCount64() - ullStart) / 1000.0;
  const double dDuration = static_cast<double>(m_pSink->Bytes().size() / 2) / 44100.0;
  std::printf("Run to EC_COMPLETE: %.3f s for %.3f s of sound\n", dSeconds, dDuration);
  EXPECT_NEAR(dDuration, 10.005, 0.03);
  EXPECT_GE(dSeconds, dDuration * 0.95);
  EXPECT_LE(dSeconds, dDuration * 1.05);
  // Every sample was presented by its time stamp.
  for (const CTestSink::Sample& s : m_pSink->Samples()) {
    ASSERT_TRUE(s.bTimeSet);
    EXPECT_GE(s.tPresented, s.tStart);
  }
}

// Render on our pin, with nothing else in the graph: under Wine without a sound device no audio
// renderer connects, so the builder takes the decoder out again and Render fails; with a sink for
// PCM in the graph (as a host's own renderer would be), Render builds our pin -> the decoder ->
// that sink by the platform's own search, and it plays.
TEST_F(MpegAudioDecoderTest, RenderBuildsAGraphWithTheDecoder) {
  IPin* pOut = FindPinByDirection(AsBaseFilter(m_pSource), PINDIR_OUTPUT);
  ASSERT_NE(pOut, nullptr);
  const HRESULT hrAlone = m_graph.Builder()->Render(pOut);
  std::printf("Render with no renderer of ours: 0x%08lx, filters: %ls\n",
              static_cast<unsigned long>(hrAlone), FilterNames().c_str());
  if (SUCCEEDED(hrAlone)) {
    EXPECT_TRUE(HasFilter(CLSID_CMpegAudioCodec));  // a sound device: the stock renderer
  } else {
    IPin* pPeer = nullptr;
    EXPECT_HR(VFW_E_NOT_CONNECTED, pOut->ConnectedTo(&pPeer));
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    m_pSink->AcceptType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_HR(S_OK, m_graph.Add(m_pSink->Filter(), L"pcm sink"));
    EXPECT_HR(S_OK, m_graph.Builder()->Render(pOut));
    std::printf("Render with a PCM sink: filters: %ls\n", FilterNames().c_str());
    EXPECT_TRUE(HasFilter(CLSID_CMpegAudioCodec));
    ASSERT_HR(S_OK, m_graph.Run());
    ASSERT_TRUE(m_pSink->WaitForEndOfStream(kPrompt));
    EXPECT_EQ(m_pSink->Bytes().size(), 383u * 1152 * 2);
  }
  pOut->Release();
}

}  // namespace
