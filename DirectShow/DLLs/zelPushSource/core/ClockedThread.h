// CClockedThread: a thread of an owner's that waits on a kick event between its rounds and reads a
// clock a test may replace: what the timeline indexer's thread and the seek timer's share.
//
// Threads: Start and Stop by the owner, one at a time; Kick, Now and SetClockForTesting from any
// thread.
#pragma once

#include "ZelPlatform.h"
#include "Owners.h"

#include <atomic>
#include <mutex>

class CClockedThread {
 public:
  typedef ULONGLONG (*PFN_CLOCK)(void* pContext);

  CClockedThread();
  ~CClockedThread();  // Stop
  CClockedThread(const CClockedThread&) = delete;
  CClockedThread& operator=(const CClockedThread&) = delete;

  // Runs pfnProc(pv) on a new thread; S_FALSE when one runs already, E_OUTOFMEMORY without the
  // kick event.
  HRESULT Start(LPTHREAD_START_ROUTINE pfnProc, void* pv);
  // Asks the thread to quit, kicks it and waits for it. Idempotent.
  void Stop();
  bool IsRunning() const { return m_bRunning; }
  // The thread's loop ends when this is true.
  bool Quitting() const { return m_bQuit; }

  // Wakes the thread's wait on KickEvent (auto-reset).
  void Kick();
  HANDLE KickEvent() const { return m_hKick.Get(); }
  // Milliseconds: the test's clock, else GetTickCount64. Setting the clock kicks the thread.
  ULONGLONG Now() const;
  void SetClockForTesting(PFN_CLOCK pfn, void* pContext);

 private:
  CScopedHandle m_hKick;
  CScopedHandle m_hThread;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bQuit{false};
  mutable std::mutex m_lock;  // the clock
  PFN_CLOCK m_pfnClock = nullptr;
  void* m_pClockContext = nullptr;
};
