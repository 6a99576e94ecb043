// The Windows growth notifier: a thread of its own polls the size every 2 ms while armed, since
// change notifications report appends only when the cache writes them back, and sets the event
// when the wanted size is there. The reader meanwhile sleeps in one wait; a thread that sleeps
// between polls costs less than timed waits (under Wine each timed wait is a server call). While
// armed the system timer runs at 1 ms, so a 2 ms sleep lasts about 2 ms rather than a default
// timer tick of about 15.6 ms. Without the thread the reader's wait polls every 2 ms itself.
//
// Lock rule: m_cs guards the changes of m_bArmed and m_llSize; the size check and SetEvent happen
// under it, so after Arm has reset the event, only a size seen for this arming sets it. The
// thread reads m_bArmed without the lock only to decide whether to block on m_hArmed.
#include "core/GrowthWatch.h"

#include <atomic>
#include <new>

namespace {

const DWORD kPolledMilliseconds = 2;
// The reader's own size check while the thread polls: a backstop only.
const DWORD kBackstopMilliseconds = 100;

class CPollingNotifier : public CGrowthNotifier {
 public:
  explicit CPollingNotifier(HANDLE hFile)
      : m_hFile(hFile),
        m_hEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_hArmed(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_hThread(nullptr),
        m_bQuit(false),
        m_bArmed(false),
        m_llSize(0),
        m_bTimerRaised(false) {
    InitializeCriticalSection(&m_cs);
    if (m_hEvent && m_hArmed) {
      m_hThread = CreateThread(nullptr, 0, &CPollingNotifier::ThreadEntry, this, 0, nullptr);
    }
  }

  ~CPollingNotifier() override {
    Disarm();
    if (m_hThread) {
      m_bQuit = true;
      SetEvent(m_hArmed);
      WaitForSingleObject(m_hThread, INFINITE);
      CloseHandle(m_hThread);
    }
    if (m_hArmed) CloseHandle(m_hArmed);
    if (m_hEvent) CloseHandle(m_hEvent);
    DeleteCriticalSection(&m_cs);
  }

  HANDLE Event() const override { return m_hThread ? m_hEvent : nullptr; }
  DWORD PollMilliseconds() const override {
    return m_hThread ? kBackstopMilliseconds : kPolledMilliseconds;
  }
  bool IsNotified() const override { return false; }

  void Arm(LONGLONG llSize) override {
    if (!m_bTimerRaised) m_bTimerRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
    if (!m_hThread) return;
    EnterCriticalSection(&m_cs);
    ResetEvent(m_hEvent);
    m_llSize = llSize;
    m_bArmed = true;
    SetEvent(m_hArmed);
    LeaveCriticalSection(&m_cs);
  }

  void Disarm() override {
    if (m_hThread) {
      EnterCriticalSection(&m_cs);
      m_bArmed = false;
      ResetEvent(m_hArmed);
      LeaveCriticalSection(&m_cs);
    }
    if (m_bTimerRaised) timeEndPeriod(1);
    m_bTimerRaised = false;
  }

 private:
  static DWORD WINAPI ThreadEntry(LPVOID pv) {
    static_cast<CPollingNotifier*>(pv)->Run();
    return 0;
  }

  void Run() {
    for (;;) {
      // Blocks only while disarmed: under Wine every wait is a server call, even on a set event.
      if (!m_bArmed) WaitForSingleObject(m_hArmed, INFINITE);
      if (m_bQuit) return;
      EnterCriticalSection(&m_cs);
      if (m_bArmed) {
        LARGE_INTEGER liSize;
        liSize.QuadPart = 0;
        if (GetFileSizeEx(m_hFile, &liSize) && liSize.QuadPart >= m_llSize) {
          m_bArmed = false;
          ResetEvent(m_hArmed);
          SetEvent(m_hEvent);
        }
      }
      LeaveCriticalSection(&m_cs);
      if (m_bQuit) return;
      Sleep(kPolledMilliseconds);
    }
  }

  const HANDLE m_hFile;
  const HANDLE m_hEvent;  // auto reset: the size was reached
  const HANDLE m_hArmed;  // manual reset: set while armed (and to end the thread)
  HANDLE m_hThread;       // NULL: the reader's wait polls
  std::atomic<bool> m_bQuit;

  CRITICAL_SECTION m_cs;
  std::atomic<bool> m_bArmed;
  LONGLONG m_llSize;
  bool m_bTimerRaised;  // a timeBeginPeriod(1) is to be undone; waiting thread only
};

}  // namespace

CGrowthNotifier* CGrowthNotifier::Create(HANDLE hFile, LPCWSTR) {
  return new (std::nothrow) CPollingNotifier(hFile);
}
