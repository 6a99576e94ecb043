// The fault tests' fixture and playback builder.
#include "FaultSupport.h"

#include "core/WriteDoneEvent.h"

double SecondsSince(ULONGLONG ullStartTicks) {
  return static_cast<double>(GetTickCount64() - ullStartTicks) / 1000.0;
}

LONGLONG LatestAvailable(CZelSourceControl* pFilter) {
  IMediaSeeking* pSeeking = PinSeeking(pFilter);
  // Both stay -1 unless the pin fills them in, which is how a missing pin shows up as -1.
  LONGLONG llEarliest = -1, llLatest = -1;
  if (pSeeking) {
    pSeeking->GetAvailable(&llEarliest, &llLatest);
    pSeeking->Release();
  }
  return llLatest;
}

GUID LoadedSubtype(CZelSourceControl* pFilter) {
  AM_MEDIA_TYPE mt = {};
  LPOLESTR pszName = nullptr;
  if (pFilter->GetCurFile(&pszName, &mt) != S_OK) return GUID_NULL;
  // The name and the format block belong to the caller, so both are freed here; the subtype is
  // copied out before the media type is cleared.
  CoTaskMemFree(pszName);
  const GUID subtype = mt.subtype;
  FreeMediaType(mt);
  return subtype;
}

void FaultTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(m_com.Result()));
  ASSERT_TRUE(m_dir.IsValid());
  m_lObjectsAtStart = CBaseObject::ObjectsActive();
  // The slot keeps the newest Load's event until the next filter is constructed; counted
  // without it, a test's figures do not depend on the test before.
  g_hWriteDoneEvent.Clear();
  m_resourcesAtStart = CountOpenResources();
}

void FaultTest::TearDown() {
  EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart) << "objects left alive";
  // Cleared as in SetUp, so both counts are taken with an empty slot and its event is not mistaken
  // for a leak.
  g_hWriteDoneEvent.Clear();
  const OpenResources now = CountOpenResources();
  // A negative starting count means there is nothing to compare with, so the check is skipped.
  if (m_resourcesAtStart.lHandles >= 0) {
    EXPECT_EQ(now.lHandles, m_resourcesAtStart.lHandles) << "handles left open";
  }
  if (m_resourcesAtStart.lDescriptors >= 0) {
    EXPECT_EQ(now.lDescriptors, m_resourcesAtStart.lDescriptors) << "descriptors left open";
  }
}

std::wstring FaultTest::MakeFile(const std::wstring& name, size_t cb) {
  const std::wstring path = m_dir.File(name);
  EXPECT_TRUE(WriteFileBytes(path, NumberedBytes(cb)));
  return path;
}

void PlaybackFaultTest::TearDown() {
  // Must come before the base class's checks, which would otherwise count the graph and both
  // filters as left alive.
  ReleaseAll();
  FaultTest::TearDown();
}

void PlaybackFaultTest::Play(const std::wstring& path, bool bSidecar) {
  m_pSink = CTestSink::Create();
  ASSERT_NE(m_pSink, nullptr);
  PlaybackSetup setup;
  if (!bSidecar) setup.llSidecarFrames = -1;
  ASSERT_EQ(BuildPlayback(path, m_pSink->Filter(), &m_graph, &m_pSource, setup), "");
}

void PlaybackFaultTest::WaitForSamplesThenWait(size_t n) {
  ASSERT_TRUE(m_pSink->WaitForSamples(n, kGenerous));
  // Nothing reports that the reader has begun to wait, so this pause is an allowance, not a
  // guarantee.
  Sleep(50);
}

void PlaybackFaultTest::ReleaseAll() {
  // The graph goes first so that its references to the filters are gone; only then can the
  // source's release be expected to reach 0. Clearing the pointers lets a test call this itself
  // and TearDown call it again.
  m_graph.Release();
  if (m_pSink) m_pSink->Release();
  m_pSink = nullptr;
  if (m_pSource) {
    EXPECT_EQ(m_pSource->NonDelegatingRelease(), 0u);
  }
  m_pSource = nullptr;
}
