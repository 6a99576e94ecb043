// The seek timer's thread: wait for the deadline or a kick, call the client when it has come.
#include "SeekTimer.h"

#include <algorithm>

HRESULT CSeekTimer::Start(ISeekTimerClient* pClient) {
  if (m_Thread.IsRunning()) return S_FALSE;
  m_pClient = pClient;
  return m_Thread.Start(ThreadProc, this);
}

void CSeekTimer::Stop() {
  // The thread ends first, so a deadline set by an OnSeekTimer call in progress is cancelled too.
  m_Thread.Stop();
  Cancel();
}

void CSeekTimer::Set(DWORD dwMilliseconds) {
  const ULONGLONG ullNow = m_Thread.Now();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bSet = true;
    m_ullDue = ullNow + dwMilliseconds;
  }
  // Wakes the thread from a wait computed before this deadline was set, which could otherwise run
  // past it.
  m_Thread.Kick();
}

void CSeekTimer::Cancel() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bSet = false;
}

bool CSeekTimer::TakeDue(ULONGLONG ullNow, ULONGLONG* pullNext) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_bSet) return false;
  if (ullNow >= m_ullDue) {
    // Cleared before the client is called, so a Set made inside OnSeekTimer is kept.
    m_bSet = false;
    return true;
  }
  *pullNext = std::min(*pullNext, m_ullDue);
  return false;
}

DWORD WINAPI CSeekTimer::ThreadProc(LPVOID pv) {
  static_cast<CSeekTimer*>(pv)->Run();
  return 0;
}

void CSeekTimer::Run() {
  while (!m_Thread.Quitting()) {
    const ULONGLONG ullNow = m_Thread.Now();
    ULONGLONG ullWake = ullNow + IDLE_CHECK_MILLISECONDS;
    if (TakeDue(ullNow, &ullWake)) {
      m_pClient->OnSeekTimer();
      continue;
    }
    // TakeDue lowers ullWake only to a deadline still ahead, so the difference cannot wrap: 300 ms
    // for one due in 300, 1000 with none.
    WaitForSingleObject(m_Thread.KickEvent(), static_cast<DWORD>(ullWake - ullNow));
  }
}
