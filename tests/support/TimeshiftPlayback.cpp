// The timeshift tests' playback: build, seek, passes and events.
#include "TimeshiftPlayback.h"

#include "TestWait.h"
#include "ZelSource.h"

// Runs a source filter into a recording sink and lets a test look at what arrived. Open makes the
// sink first, because the graph builder connects to it, then sets the follow mode and takes the
// pin's seeking interface; a failure returns early and leaves what was made so far in the members
// for Release. Seek and the waits use those members unchecked, so they need a successful Open.
// Samples and bytes are read from the sink, while events reach m_events only as AwaitEvent takes
// them.
std::string CTimeshiftPlayback::Open(const std::wstring& path, DWORD dwFlags, bool bSidecar) {
  m_pSink = CTestSink::Create();
  if (!m_pSink) return "no sink";
  PlaybackSetup setup;
  setup.llSidecarFrames = bSidecar ? 250 : -1;
  const std::string err = BuildPlayback(path, m_pSink->Filter(), &m_graph, &m_pSource, setup);
  if (!err.empty()) return err;
  const HRESULT hr = m_pSource->SetFollowMode(dwFlags);
  if (hr != S_OK) return "SetFollowMode: " + std::to_string(hr);
  m_pSeeking = PinSeeking(m_pSource);
  if (!m_pSeeking) return "no IMediaSeeking";
  // At 1000000 counts per second m_llNowUs reads as microseconds, and it moves only when a test
  // calls AdvanceMs.
  Pin()->SeekTimer().SetCounter(&CTimeshiftPlayback::ReadCounter, this, 1000000);
  return std::string();
}

void CTimeshiftPlayback::Release() {
  if (m_pSeeking) m_pSeeking->Release();
  m_pSeeking = nullptr;
  m_graph.Release();
  if (m_pSink) m_pSink->Release();
  m_pSink = nullptr;
  if (m_pSource) m_pSource->NonDelegatingRelease();
  m_pSource = nullptr;
  m_events.clear();  // the next Open is a new playback
}

LONGLONG CTimeshiftPlayback::ReadCounter(void* pContext) {
  return static_cast<const CTimeshiftPlayback*>(pContext)->m_llNowUs;
}

HRESULT CTimeshiftPlayback::Seek(LONGLONG llValue, DWORD dwFlags, LONGLONG* pllReturned) {
  LONGLONG llCurrent = llValue;
  const HRESULT hr = m_pSeeking->SetPositions(&llCurrent, dwFlags | AM_SEEKING_ReturnTime, nullptr,
                                              AM_SEEKING_NoPositioning);
  // Written on failure too, so a test can see what a refused call left in the value.
  if (pllReturned) *pllReturned = llCurrent;
  return hr;
}

HRESULT CTimeshiftPlayback::UseFrames(bool bFrames) {
  return m_pSeeking->SetTimeFormat(bFrames ? &TIME_FORMAT_FRAME : &TIME_FORMAT_MEDIA_TIME);
}

bool CTimeshiftPlayback::WaitForEnds(int n, DWORD dwMilliseconds) {
  return WaitUntil([&] { return m_pSink->EndOfStreamCount() >= n; }, dwMilliseconds);
}

bool CTimeshiftPlayback::WaitForPassBytes(size_t cb, DWORD dwMilliseconds) {
  return WaitUntil(
      [&] {
        const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
        // Walks back so that the latest discontinuity decides: if it is at offset 500 and the sink
        // holds 620 bytes, 120 count.
        for (size_t i = samples.size(); i-- > 0;) {
          if (samples[i].bDiscontinuity) return m_pSink->Bytes().size() - samples[i].offset >= cb;
        }
        return false;
      },
      dwMilliseconds);
}

std::vector<BYTE> CTimeshiftPlayback::LastPassBytes() {
  // Samples are copied before the bytes, so data arriving in between cannot leave the offset found
  // beyond the end of the bytes.
  const std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  const std::vector<BYTE> bytes = m_pSink->Bytes();
  for (size_t i = samples.size(); i-- > 0;) {
    if (samples[i].bDiscontinuity) {
      return std::vector<BYTE>(bytes.begin() + static_cast<ptrdiff_t>(samples[i].offset),
                               bytes.end());
    }
  }
  return std::vector<BYTE>();
}

bool CTimeshiftPlayback::AwaitEvent(LONG lCode, size_t count, DWORD dwMilliseconds) {
  const ULONGLONG deadline = GetTickCount64() + dwMilliseconds;
  for (;;) {
    if (EventCount(lCode) >= count) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    LONG lGot = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Waits 50 ms at most, or the 20 ms left when only 20 remain.
    const LONG slice = static_cast<LONG>(deadline - now < 50 ? deadline - now : 50);
    if (m_graph.Events()->GetEvent(&lGot, &p1, &p2, slice) != S_OK) continue;
    m_graph.Events()->FreeEventParams(lGot, p1, p2);
    m_events.push_back(lGot);
  }
}

size_t CTimeshiftPlayback::EventCount(LONG lCode) const {
  size_t n = 0;
  for (LONG l : m_events) n += l == lCode ? 1 : 0;
  return n;
}
