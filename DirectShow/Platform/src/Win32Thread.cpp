// Threads: CreateThread on POSIX threads, thread ids, exit codes, recorded priorities, suspension
// at creation, Sleep and yielding.
//
// A thread's handle is signalled when its start routine has returned, but the thread still runs
// a few instructions of this module after that (the end of Run and ThreadMain). A host may unload
// the module as soon as a wait on the handle returns, as it may on Windows, where the handle is
// signalled only once the thread is gone. So a wait that returns a thread as signalled first
// joins it, and a thread nobody waited for is joined (or, when it drops the last reference
// itself, detached) when its object goes.
#include "Win32Internal.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace zel::win32 {
namespace {

std::atomic<DWORD> g_nextThreadId{0};

// Ids are handed out in creation order, multiples of 4 like Windows'; 0 is never an id.
DWORD NewThreadId() { return (g_nextThreadId.fetch_add(1) + 1) * 4; }

thread_local DWORD t_threadId = 0;

class CThread : public CWaitable {
 public:
  CThread(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id, bool suspended)
      : CWaitable(EObjectKind::Thread),
        m_pfnStart(start),
        m_pvParameter(parameter),
        m_dwId(id),
        m_dwSuspendCount(suspended ? 1 : 0) {}

  ~CThread() override {
    if (!m_bStarted) return;
    if (pthread_equal(pthread_self(), m_posixThread)) {
      pthread_detach(m_posixThread);  // the thread's own last reference: it is ending anyway
    } else {
      Join();
    }
  }

  bool IsSignaledLocked() const override { return m_bFinished; }
  void OnWaitSatisfied() override { Join(); }

  // Set once by CreateThread, before any other thread can see the handle's object go.
  void SetPosixThread(pthread_t posixThread) {
    std::lock_guard<std::mutex> lock(m_joinLock);
    m_posixThread = posixThread;
    m_bStarted = true;
  }

  void Run() {
    t_threadId = m_dwId;
    {
      std::unique_lock<std::mutex> lock(WaitLock());
      m_resumed.wait(lock, [this] { return m_dwSuspendCount == 0; });
    }
    const DWORD code = m_pfnStart(m_pvParameter);
    std::lock_guard<std::mutex> lock(WaitLock());
    m_dwExitCode = code;
    m_bFinished = true;
    NotifyLocked();
  }

  // Lock rule for the members below: WaitLock() held.
  DWORD ResumeLocked() {
    const DWORD previous = m_dwSuspendCount;
    if (m_dwSuspendCount > 0 && --m_dwSuspendCount == 0) m_resumed.notify_one();
    return previous;
  }
  DWORD ExitCodeLocked() const { return m_bFinished ? m_dwExitCode : STILL_ACTIVE; }

  // Waits until the thread has ended to its last instruction; once, whoever calls first (later
  // callers wait for that join). Only after the start routine has returned.
  void Join() {
    std::lock_guard<std::mutex> lock(m_joinLock);
    if (m_bJoined || !m_bStarted) return;
    pthread_join(m_posixThread, nullptr);
    m_bJoined = true;
  }
  int m_nPriority = THREAD_PRIORITY_NORMAL;

 private:
  const LPTHREAD_START_ROUTINE m_pfnStart;
  const LPVOID m_pvParameter;
  const DWORD m_dwId;
  DWORD m_dwSuspendCount;
  std::condition_variable m_resumed;
  bool m_bFinished = false;
  DWORD m_dwExitCode = STILL_ACTIVE;
  std::mutex m_joinLock;
  pthread_t m_posixThread{};
  bool m_bStarted = false;
  bool m_bJoined = false;
};

// The new thread owns one reference to its object until it ends.
void* ThreadMain(void* arg) {
  std::shared_ptr<CThread>* self = static_cast<std::shared_ptr<CThread>*>(arg);
  (*self)->Run();
  delete self;
  return nullptr;
}

}  // namespace
}  // namespace zel::win32

using namespace zel::win32;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD id = NewThreadId();
  std::shared_ptr<CThread> thread(new (std::nothrow) CThread(
      lpStartAddress, lpParameter, id, (dwCreationFlags & CREATE_SUSPENDED) != 0));
  HANDLE handle = InsertHandle(thread);
  if (!handle) return nullptr;

  std::shared_ptr<CThread>* threadRef = new (std::nothrow) std::shared_ptr<CThread>(thread);
  pthread_attr_t attributes;
  int err = threadRef ? pthread_attr_init(&attributes) : ENOMEM;
  if (err == 0) {
    pthread_t posixThread;
    err = pthread_create(&posixThread, &attributes, ThreadMain, threadRef);
    pthread_attr_destroy(&attributes);
    // The creator's reference (thread, below) keeps the object alive until this is stored.
    if (err == 0) thread->SetPosixThread(posixThread);
  }
  if (err != 0) {
    delete threadRef;
    CloseHandle(handle);
    SetLastError(ZelWin32ErrorFromErrno(err));
    return nullptr;
  }
  if (lpThreadId) *lpThreadId = id;
  return handle;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
  std::shared_ptr<CThread> thread = LookupHandleAs<CThread>(hThread, EObjectKind::Thread);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> lock(WaitLock());
  return thread->ResumeLocked();
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

extern "C" DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<CThread> thread = LookupHandleAs<CThread>(hThread, EObjectKind::Thread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  *lpExitCode = thread->ExitCodeLocked();
  return TRUE;
}

extern "C" BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  std::shared_ptr<CThread> thread = LookupHandleAs<CThread>(hThread, EObjectKind::Thread);
  if (!thread) return FALSE;
  const bool valid =
      (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST) ||
      nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WaitLock());
  thread->m_nPriority = nPriority;
  return TRUE;
}

extern "C" int WINAPI GetThreadPriority(HANDLE hThread) {
  std::shared_ptr<CThread> thread = LookupHandleAs<CThread>(hThread, EObjectKind::Thread);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> lock(WaitLock());
  return thread->m_nPriority;
}

extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
  } else if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  }
}

extern "C" BOOL WINAPI SwitchToThread(void) {
  std::this_thread::yield();
  return TRUE;
}
