// The owner's thread: its start, its prompt stop, its kick and its clock.
#include "ClockedThread.h"

CClockedThread::CClockedThread() : m_hKick(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CClockedThread::~CClockedThread() { Stop(); }

HRESULT CClockedThread::Start(LPTHREAD_START_ROUTINE pfnProc, void* pv) {
  if (m_hThread) return S_FALSE;
  if (!m_hKick) return E_OUTOFMEMORY;
  m_bQuit = false;
  m_bRunning = true;
  m_hThread.Reset(CreateThread(nullptr, 0, pfnProc, pv, 0, nullptr));
  if (!m_hThread) {
    m_bRunning = false;
    return HResultFromLastError();
  }
  return S_OK;
}

void CClockedThread::Stop() {
  if (!m_hThread) return;
  m_bQuit = true;
  SetEvent(m_hKick.Get());
  WaitForSingleObject(m_hThread.Get(), INFINITE);
  m_hThread.Reset();
  m_bRunning = false;
}

void CClockedThread::Kick() {
  if (m_hKick) SetEvent(m_hKick.Get());
}

ULONGLONG CClockedThread::Now() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pfnClock ? m_pfnClock(m_pClockContext) : GetTickCount64();
}

void CClockedThread::SetClockForTesting(PFN_CLOCK pfn, void* pContext) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pfnClock = pfn;
    m_pClockContext = pContext;
  }
  Kick();
}
