// The Windows growth notifiers. Where the file's folder gives a change notification, the folder's
// watcher, shared by every reader of the process on a file of that folder (CFolderWatcher), waits
// on it and sets the reader's event once its file has the armed size: under Wine it reports each
// append within about half a millisecond (the server sees it through inotify), on Windows only
// when the cache writes the append back, so the reader also checks the size at the pace
// CPollPacer sets (every 1 ms while the file grows, backing off while it does not; every 100 ms,
// growing or not, once the notifications have reported appends before the checks found them
// several times in a row, as Wine's do). Notification and check together see an append sooner
// than a 1 ms poll alone, and a quiet file costs a wait every 100 ms. While armed the system timer
// runs at 1 ms, so a 1 ms wait lasts about 1 ms rather than a default timer tick of about 15.6 ms.
//
// Without a change notification (no path, or a folder that gives none), a thread of its own
// polls the size every 2 ms while armed and sets the event when the wanted size is there; the
// reader meanwhile sleeps in one wait, as a thread that sleeps between polls costs less than
// timed waits under Wine, where each timed wait is a server call. Without the thread the
// reader's wait polls every 2 ms itself.
//
// Lock rule of the polling notifier: m_cs guards the changes of m_bArmed and m_llSize; the size
// check and SetEvent happen under it, so after Arm has reset the event, only a size seen for this
// arming sets it. The thread reads m_bArmed without the lock only to decide whether to block on
// m_hArmed. The folder notifier is used by the waiting thread only; its entry is the watcher's.
#include "core/GrowthWatch.h"

#include "FolderWatcher.h"
#include "Owners.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

const DWORD POLLED_MILLISECONDS = 2;
// The reader's own size check while the thread polls: a backstop only.
const DWORD BACKSTOP_MILLISECONDS = 100;

// Raises the system timer's resolution to 1 ms while a wait is armed; waiting thread only.
class CTimerResolution {
 public:
  ~CTimerResolution() { Lower(); }
  void Raise() {
    if (!m_bRaised) m_bRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
  }
  void Lower() {
    if (m_bRaised) timeEndPeriod(1);
    m_bRaised = false;
  }

 private:
  bool m_bRaised = false;  // a timeBeginPeriod(1) is to be undone
};

// The growth of one file as its folder's shared watcher reports it: the watcher's thread sets the
// event once the armed size is there (a wait's pass ends only for this file's growth, not for
// every change of the folder), and the wait's own size checks keep CPollPacer's pace.
class CFolderNotifier : public CGrowthNotifier {
 public:
  // Takes over the counted reference pWatcher.
  CFolderNotifier(CFolderWatcher* pWatcher, HANDLE hFile)
      : m_pWatcher(pWatcher), m_hEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    m_Entry.hFile = hFile;
    m_Entry.hEvent = m_hEvent.Get();
    m_bAdded = m_hEvent && m_pWatcher->AddGrowth(&m_Entry);
  }
  ~CFolderNotifier() override {
    if (m_bAdded) m_pWatcher->RemoveGrowth(&m_Entry);
    m_pWatcher->Release();
  }
  // False when the folder's watcher cannot report this file's growth.
  bool IsAdded() const { return m_bAdded; }

  HANDLE Event() const override { return m_hEvent.Get(); }
  DWORD PollMilliseconds() const override { return m_Pacer.PollMilliseconds(); }
  bool IsNotified() const override { return true; }

  void Arm(LONGLONG llSize) override {
    m_Timer.Raise();
    const LONGLONG llNotified = m_pWatcher->ArmGrowth(&m_Entry, llSize);
    if (m_llHeld >= 0) m_Pacer.Checked(m_llHeld, llNotified >= m_llHeld);
    m_llHeld = -1;
    m_Pacer.Begin();
    m_llArmed = llSize;
    m_bFirstCheck = true;
  }
  void Disarm() override {
    m_pWatcher->DisarmGrowth(&m_Entry);
    m_Timer.Lower();
  }
  // The event was taken, yet the file is short again (truncated): reported at the next growth.
  void Rearm() override { m_pWatcher->ArmGrowth(&m_Entry, m_llArmed); }
  // A later check (not the wait's first look) that finds the armed size before the event ends
  // the wait; whether the change was reported as well, only after the watcher's hop, is known at
  // the next arming, which counts it then: a notification a little behind the check is still
  // one the checks may rely on, one that does not come (Windows' until the cache writes back) is
  // not.
  void Checked(LONGLONG llSeen, bool bNotified) override {
    const bool bFirst = m_bFirstCheck;
    m_bFirstCheck = false;
    if (bNotified) m_pWatcher->TakeGrowth(&m_Entry);
    if (!bNotified && !bFirst && llSeen >= m_llArmed) {
      m_llHeld = llSeen;
      return;
    }
    m_Pacer.Checked(llSeen, bNotified);
  }

 private:
  CFolderWatcher* const m_pWatcher;
  const CScopedHandle m_hEvent;  // auto reset: the watcher saw the armed size
  CFolderWatcher::CGrowthEntry m_Entry;
  bool m_bAdded = false;
  LONGLONG m_llArmed = 0;
  LONGLONG m_llHeld = -1;  // the size of a growth found by a check, counted at the next arming
  bool m_bFirstCheck = false;
  CPollPacer m_Pacer;
  CTimerResolution m_Timer;
};

class CPollingNotifier : public CGrowthNotifier {
 public:
  explicit CPollingNotifier(HANDLE hFile)
      : m_hFile(hFile),
        m_hEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_hArmed(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_bQuit(false),
        m_bArmed(false),
        m_llSize(0) {
    InitializeCriticalSection(&m_cs);
    if (m_hEvent && m_hArmed) {
      m_hThread.Reset(CreateThread(nullptr, 0, &CPollingNotifier::ThreadEntry, this, 0, nullptr));
    }
  }

  ~CPollingNotifier() override {
    Disarm();
    if (m_hThread) {
      m_bQuit = true;
      SetEvent(m_hArmed.Get());
      WaitForSingleObject(m_hThread.Get(), INFINITE);
    }
    DeleteCriticalSection(&m_cs);
  }

  HANDLE Event() const override { return m_hThread ? m_hEvent.Get() : nullptr; }
  DWORD PollMilliseconds() const override {
    return m_hThread ? BACKSTOP_MILLISECONDS : POLLED_MILLISECONDS;
  }
  bool IsNotified() const override { return false; }

  void Arm(LONGLONG llSize) override {
    m_Timer.Raise();
    if (!m_hThread) return;
    EnterCriticalSection(&m_cs);
    ResetEvent(m_hEvent.Get());
    m_llSize = llSize;
    m_bArmed = true;
    SetEvent(m_hArmed.Get());
    LeaveCriticalSection(&m_cs);
  }

  void Disarm() override {
    if (m_hThread) {
      EnterCriticalSection(&m_cs);
      m_bArmed = false;
      ResetEvent(m_hArmed.Get());
      LeaveCriticalSection(&m_cs);
    }
    m_Timer.Lower();
  }

 private:
  static DWORD WINAPI ThreadEntry(LPVOID pv) {
    static_cast<CPollingNotifier*>(pv)->Run();
    return 0;
  }

  void Run() {
    for (;;) {
      // Blocks only while disarmed: under Wine every wait is a server call, even on a set event.
      if (!m_bArmed) WaitForSingleObject(m_hArmed.Get(), INFINITE);
      if (m_bQuit) return;
      EnterCriticalSection(&m_cs);
      if (m_bArmed) {
        LARGE_INTEGER liSize;
        liSize.QuadPart = 0;
        if (GetFileSizeEx(m_hFile, &liSize) && liSize.QuadPart >= m_llSize) {
          m_bArmed = false;
          ResetEvent(m_hArmed.Get());
          SetEvent(m_hEvent.Get());
        }
      }
      LeaveCriticalSection(&m_cs);
      if (m_bQuit) return;
      Sleep(POLLED_MILLISECONDS);
    }
  }

  const HANDLE m_hFile;
  const CScopedHandle m_hEvent;  // auto reset: the size was reached
  const CScopedHandle m_hArmed;  // manual reset: set while armed (and to end the thread)
  CScopedHandle m_hThread;       // NULL: the reader's wait polls
  std::atomic<bool> m_bQuit;

  CRITICAL_SECTION m_cs;
  std::atomic<bool> m_bArmed;
  LONGLONG m_llSize;
  CTimerResolution m_Timer;
};

}  // namespace

CGrowthNotifier* CGrowthNotifier::Create(HANDLE hFile, LPCWSTR pszPath) {
  if (pszPath && *pszPath) {
    CFolderWatcher* const pWatcher = CFolderWatcher::Acquire(pszPath);
    if (pWatcher) {
      std::unique_ptr<CFolderNotifier> pNotifier(new (std::nothrow)
                                                     CFolderNotifier(pWatcher, hFile));
      if (!pNotifier) pWatcher->Release();
      if (pNotifier && pNotifier->IsAdded()) return pNotifier.release();
    }
  }
  return new (std::nothrow) CPollingNotifier(hFile);
}
