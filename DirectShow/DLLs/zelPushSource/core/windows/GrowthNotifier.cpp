// The Windows growth notifiers. Where the file's folder gives a change notification, the reader
// waits on it directly, beside its own events: under Wine it reports each append within about
// half a millisecond (the server sees it through inotify), on Windows only when the cache writes
// the append back, so the reader also checks the size at the pace CPollPacer sets (every 1 ms
// while the file grows, backing off while it does not; every 100 ms, growing or not, once the
// notifications have reported appends before the checks found them several times in a row, as
// Wine's do). Notification and check together see an append sooner than a 1 ms poll alone, and
// a quiet file costs a wait every 100 ms. While armed
// the system timer runs at 1 ms, so a 1 ms wait lasts about 1 ms rather than a default timer
// tick of about 15.6 ms.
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
// m_hArmed. The change notifier is used by the waiting thread only.
#include "core/GrowthWatch.h"

#include "Owners.h"

#include <atomic>
#include <memory>
#include <new>
#include <utility>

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

// A change notification handle is let go with FindCloseChangeNotification; its creation fails
// with INVALID_HANDLE_VALUE.
struct CChangeNotificationTraits {
  static bool IsHeld(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Free(HANDLE h) { FindCloseChangeNotification(h); }
};
using CChangeNotification = CUniqueOwner<HANDLE, CChangeNotificationTraits>;

class CChangeNotifier : public CGrowthNotifier {
 public:
  explicit CChangeNotifier(CChangeNotification hChange) : m_hChange(std::move(hChange)) {}

  HANDLE Event() const override { return m_hChange.Get(); }
  DWORD PollMilliseconds() const override { return m_Pacer.PollMilliseconds(); }
  bool IsNotified() const override { return true; }

  // Changes since the last wait are taken: at worst one pass finds nothing new.
  void Arm(LONGLONG) override {
    m_Timer.Raise();
    m_Pacer.Begin();
    FindNextChangeNotification(m_hChange.Get());
  }
  void Disarm() override { m_Timer.Lower(); }
  void Rearm() override { FindNextChangeNotification(m_hChange.Get()); }
  void Checked(LONGLONG llSeen, bool bNotified) override { m_Pacer.Checked(llSeen, bNotified); }

 private:
  const CChangeNotification m_hChange;
  CPollPacer m_Pacer;
  CTimerResolution m_Timer;
};

// The change notification of the folder that holds pszPath (sizes and writes of its files);
// none held when there is none.
CChangeNotification FolderChangeNotification(LPCWSTR pszPath) {
  if (!pszPath || !*pszPath) return CChangeNotification();
  const DWORD cch = GetFullPathNameW(pszPath, 0, nullptr, nullptr);
  if (cch == 0) return CChangeNotification();
  const std::unique_ptr<WCHAR[]> full(new (std::nothrow) WCHAR[cch + 1]);
  if (!full) return CChangeNotification();
  LPWSTR pszName = nullptr;
  const DWORD cchFull = GetFullPathNameW(pszPath, cch + 1, full.get(), &pszName);
  if (cchFull == 0 || cchFull > cch || !pszName || pszName == full.get()) {
    return CChangeNotification();
  }
  *pszName = 0;  // the folder, with its trailing separator
  return CChangeNotification(FindFirstChangeNotificationW(
      full.get(), FALSE, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE));
}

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
  CChangeNotification hChange = FolderChangeNotification(pszPath);
  if (hChange) return new (std::nothrow) CChangeNotifier(std::move(hChange));
  return new (std::nothrow) CPollingNotifier(hFile);
}
