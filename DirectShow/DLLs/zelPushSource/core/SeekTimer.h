// CSeekTimer: the seek throttle's timer, one deadline served by a thread of its own that calls
// its client when the deadline comes. The pin runs it while the timeshift mode is active: a
// request that waits for the end of the throttle's window is applied from there.
//
// Threads: Start and Stop by the owner, one at a time; Set, Cancel and Kick from any thread. The
// client is called on the timer's thread holding no lock of the timer, so it may Set again.
#pragma once

#include "ZelPlatform.h"
#include "ClockedThread.h"

#include <mutex>

class ISeekTimerClient {
 public:
  // The time Set asked for has come.
  virtual void OnSeekTimer() = 0;

 protected:
  ~ISeekTimerClient() = default;
};

class CSeekTimer {
 public:
  // The longest wait of the thread without a deadline (it then looks at its clock again).
  static constexpr DWORD IDLE_CHECK_MILLISECONDS = 1000;

  CSeekTimer() = default;
  ~CSeekTimer() { Stop(); }
  CSeekTimer(const CSeekTimer&) = delete;
  CSeekTimer& operator=(const CSeekTimer&) = delete;

  // Starts the thread (S_FALSE when it runs already); pClient (not owned) outlives it.
  HRESULT Start(ISeekTimerClient* pClient);
  // Ends the thread, after a call in progress; the deadline is cancelled. Idempotent.
  void Stop();
  bool IsRunning() const { return m_Thread.IsRunning(); }

  // OnSeekTimer is called once, dwMilliseconds from now (of the timer's clock) or later, while
  // the thread runs; a later call replaces the time.
  void Set(DWORD dwMilliseconds);
  void Cancel();

  // Test seams: the clock (milliseconds; NULL: GetTickCount64), and a kick that makes the thread
  // look at its clock at once.
  void SetClockForTesting(CClockedThread::PFN_CLOCK pfn, void* pContext) {
    m_Thread.SetClockForTesting(pfn, pContext);
  }
  void Kick() { m_Thread.Kick(); }

 private:
  static DWORD WINAPI ThreadProc(LPVOID pv);
  void Run();
  // True when the deadline has come (it is then cleared); else *pullNext is the earlier of it
  // and *pullNext.
  bool TakeDue(ULONGLONG ullNow, ULONGLONG* pullNext);

  ISeekTimerClient* m_pClient = nullptr;
  CClockedThread m_Thread;
  std::mutex m_lock;  // the deadline
  bool m_bSet = false;
  ULONGLONG m_ullDue = 0;
};
