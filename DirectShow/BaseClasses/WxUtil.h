// Threading utilities: the critical section and its scoped lock, the event wrapper, and
// CAMThread, a worker thread that takes one command at a time from client threads. A sender
// blocks in CallWorker until the worker replies; commands from several senders are serialised
// by m_AccessLock.
#pragma once

#include <atomic>

#include "ComBase.h"

// Recursive lock over a Win32 critical section.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }
  // Takes the lock only if no other thread holds it; true when it was taken.
  bool TryLock() { return TryEnterCriticalSection(&m_CritSec) != FALSE; }

 private:
  CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec for the lifetime of the scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 protected:
  CCritSec* m_pLock;
};

// An unnamed Win32 event owned by this object. *phr receives E_OUTOFMEMORY when the event cannot
// be created (and is left alone otherwise).
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  // TRUE when the event was signalled within dwTimeout milliseconds.
  BOOL Wait(DWORD dwTimeout = INFINITE);
  // Wait without blocking.
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// Worker thread with a one-slot command handshake. The worker (ThreadProc) takes commands with
// GetRequest or peeks with CheckRequest and answers each with Reply; the sender's CallWorker
// returns the reply.
class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr);
  // Waits for the thread to end (see Close).
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread; FALSE when one already exists, the handshake is missing or it cannot be
  // started.
  BOOL Create();
  // Sends a command and blocks until the worker replies; (DWORD)E_FAIL at once without a thread.
  DWORD CallWorker(DWORD dwParam);
  // Forgets the thread, then waits for it to end and closes its handle. The thread must be on
  // its way out (for example after replying to an exit command).
  void Close();
  BOOL ThreadExists() const;
  // FALSE when an event of the command handshake could not be created; Create then refuses.
  BOOL HasHandshake() const;

  // Worker side. GetRequest blocks for the next command; CheckRequest tells without blocking
  // whether one is pending (and which), leaving it pending; Reply answers it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);

  // The pending command's parameter.
  DWORD GetRequestParam() const { return m_dwParam; }

  // COM for the calling thread, multithreaded apartment.
  static HRESULT CoInitializeHelper();

  mutable CCritSec m_AccessLock;  // serialises senders; guards m_hThread

 protected:
  virtual DWORD ThreadProc() = 0;
  static DWORD WINAPI InitialThreadProc(LPVOID pv);

  HANDLE m_hThread;

 private:
  CAMEvent m_EventSend;      // manual reset: wakes GetRequest (see m_bPending)
  CAMEvent m_EventComplete;  // auto reset: the worker has replied
  // A command is pending: raised by CallWorker before it sets m_EventSend, lowered by Reply.
  // CheckRequest, which a worker calls once per sample, reads only this flag, so peeking costs
  // no wait on the event (a system call, and under Wine a wineserver round trip).
  std::atomic<bool> m_bPending;
  DWORD m_dwParam;
  DWORD m_dwReturnVal;
};

// Copies a wide string into new CoTaskMemAlloc memory that the caller frees.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);
