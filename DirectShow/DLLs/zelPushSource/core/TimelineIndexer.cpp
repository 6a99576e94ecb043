// The timeline's indexer: the catch-up read, its thread's loop of reads, length calls and waits,
// and its start and prompt stop.
#include "TimelineIndexer.h"

#include "GrowingFile.h"
#include "SourceFile.h"

#include <algorithm>

CTimelineIndexer::~CTimelineIndexer() { Stop(); }

void CTimelineIndexer::Attach(CStreamTimeline* pTimeline, const CSourceFile* pSource) {
  std::lock_guard<std::mutex> lock(m_readLock);
  m_pTimeline = pTimeline;
  m_hFile.Reset();
  m_pSource = pSource;
}

HRESULT CTimelineIndexer::CatchUp() { return IsRunning() ? S_FALSE : CatchUpNow(); }

HRESULT CTimelineIndexer::CatchUpNow() {
  std::lock_guard<std::mutex> lock(m_readLock);
  return CatchUpLocked();
}

void CTimelineIndexer::FinishNow() {
  std::lock_guard<std::mutex> lock(m_lengthLock);
  if (m_bFinalReported || !m_pObserver) return;
  m_bFinalReported = true;
  m_llReported = m_pTimeline ? m_pTimeline->Duration() : 0;
  m_pObserver->OnTimelineLength(true);
}

HRESULT CTimelineIndexer::CatchUpLocked() {
  if (!m_pTimeline || !m_pTimeline->Growing()) return S_FALSE;
  if (!m_hFile) {
    if (!m_pSource) return E_SOURCE_FAILED;
    HANDLE hFile = nullptr;
    const HRESULT hr = m_pSource->Reopen(&hFile);
    if (FAILED(hr)) return hr;
    m_hFile.Reset(hFile);
  }
  if (!m_Buffer.Data()) {
    const HRESULT hr = m_Buffer.Allocate(READ_BYTES);
    if (FAILED(hr)) return hr;
  }
  LARGE_INTEGER liSize;
  liSize.QuadPart = 0;
  if (!GetFileSizeEx(m_hFile.Get(), &liSize)) return S_FALSE;
  m_llSizeSeen = liSize.QuadPart;
  // Up to the size seen now: bytes appended meanwhile are the next call's.
  LONGLONG llEnd = m_pTimeline->IndexedEnd();
  HRESULT hr = S_FALSE;
  while (llEnd < liSize.QuadPart && !m_Thread.Quitting() && m_pTimeline->Growing()) {
    const LONGLONG llLeft = liSize.QuadPart - llEnd;
    const DWORD cbWant = llLeft < m_Buffer.Size() ? static_cast<DWORD>(llLeft) : m_Buffer.Size();
    LARGE_INTEGER liAt;
    liAt.QuadPart = llEnd;
    if (!SetFilePointerEx(m_hFile.Get(), liAt, nullptr, FILE_BEGIN)) break;
    const DWORD cbRead = ReadUpTo(m_hFile.Get(), m_Buffer.Data(), cbWant);
    if (cbRead == 0) break;  // cut below the size seen, or a failed read: the next call tries
    const HRESULT hrConsume = m_pTimeline->Consume(m_Buffer.Data(), cbRead);
    if (FAILED(hrConsume)) return hrConsume;
    llEnd += cbRead;
    hr = S_OK;
  }
  return hr;
}

HRESULT CTimelineIndexer::Start(ITimelineObserver* pObserver) {
  if (IsRunning()) return S_FALSE;
  {
    std::lock_guard<std::mutex> lock(m_lengthLock);
    m_pObserver = pObserver;
    m_llReported = m_pTimeline ? m_pTimeline->Duration() : 0;
  }
  m_WriteDone = g_hWriteDoneEvent.Acquire();
  return m_Thread.Start(ThreadProc, this);
}

void CTimelineIndexer::Stop() { m_Thread.Stop(); }

// An empty slot leaves the earlier hold in place. The returned handle is kept open by m_WriteDone,
// so it is good only until the next call replaces that hold.
HANDLE CTimelineIndexer::CurrentWriteDone() {
  CWriteDoneHold current = g_hWriteDoneEvent.Acquire();
  if (!current.IsEmpty()) m_WriteDone = std::move(current);
  return m_WriteDone.Handle();
}

DWORD WINAPI CTimelineIndexer::ThreadProc(LPVOID pv) {
  static_cast<CTimelineIndexer*>(pv)->Run();
  return 0;
}

void CTimelineIndexer::Run() {
  {
    std::lock_guard<std::mutex> lock(m_readLock);
    CatchUpLocked();  // opens the file, which the watch needs
    if (m_hFile) m_Watch.Begin(m_hFile.Get(), m_pSource->Path());
  }
  bool bWriteDone = false;
  bool bLengthDue = false;
  ULONGLONG ullNextLength = 0;  // the first call may come at once
  while (!m_Thread.Quitting()) {
    HRESULT hrRead = S_FALSE;
    {
      std::lock_guard<std::mutex> lock(m_readLock);
      hrRead = CatchUpLocked();
    }
    const LONGLONG llDuration = m_pTimeline ? m_pTimeline->Duration() : 0;
    const HANDLE hDone = CurrentWriteDone();
    if (!bWriteDone && m_WriteDone.IsSet()) {
      bWriteDone = true;
      continue;  // what the writer wrote before its signal is read first
    }
    const ULONGLONG ullNow = m_Thread.Now();
    bool bFinalDue = false;
    {
      std::lock_guard<std::mutex> lock(m_lengthLock);
      if (llDuration > m_llReported) bLengthDue = true;
      if (m_bFinalReported && llDuration <= m_llReported) bLengthDue = false;  // FinishNow's
      bFinalDue = bWriteDone && !m_bFinalReported;
      if ((bLengthDue || bFinalDue) && ullNow >= ullNextLength) {
        ullNextLength = ullNow + LENGTH_EVENT_MILLISECONDS;
        m_llReported = llDuration;
        bLengthDue = false;
        if (bFinalDue) m_bFinalReported = true;
        m_pObserver->OnTimelineLength(bFinalDue);
        continue;
      }
    }
    ULONGLONG ullWake = ullNow + IDLE_CHECK_MILLISECONDS;
    if (bLengthDue || bFinalDue) ullWake = std::min(ullWake, ullNextLength);
    const DWORD dwWait = static_cast<DWORD>(ullWake > ullNow ? ullWake - ullNow : 0);

    HANDLE ahWait[2] = {m_Thread.KickEvent(), hDone};
    const DWORD cWait = !bWriteDone && hDone ? 2 : 1;
    if (hrRead == S_OK && !bWriteDone) {
      // Still growing: read again after the pace, whatever comes meanwhile.
      WaitForMultipleObjects(cWait, ahWait, FALSE, std::min(dwWait, CATCH_UP_PACE_MILLISECONDS));
    } else if (!bWriteDone && m_pTimeline && m_pTimeline->Growing()) {
      // Growth past what was seen: bytes that could not be read are not waited for again.
      const LONGLONG llEnd = m_pTimeline->IndexedEnd();
      m_Watch.Wait(ahWait, cWait, std::max(llEnd, m_llSizeSeen.load()) + 1, dwWait, nullptr,
                   nullptr);
    } else {
      WaitForMultipleObjects(cWait, ahWait, FALSE, dwWait);
    }
  }
  m_Watch.End();
}
