// CAMEvent and CAMThread: the event wrapper and the worker thread's command handshake.
#include "WxUtil.h"

#include <string.h>
#include <wchar.h>

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr)
    : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
  if (m_hEvent == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
  return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

CAMThread::CAMThread(HRESULT* phr)
    : m_hThread(nullptr),
      m_EventSend(TRUE, phr),
      m_EventComplete(FALSE, phr),
      m_bPending(false),
      m_dwParam(0),
      m_dwReturnVal(0) {}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::HasHandshake() const {
  return static_cast<HANDLE>(m_EventSend) != nullptr &&
         static_cast<HANDLE>(m_EventComplete) != nullptr;
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  // Without the handshake the thread could neither be commanded nor told to end.
  if (m_hThread != nullptr || !HasHandshake()) return FALSE;
  DWORD threadId = 0;
  m_hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &threadId);
  return m_hThread != nullptr ? TRUE : FALSE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (m_hThread == nullptr) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_bPending.store(true, std::memory_order_release);
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

// The handle is taken under the lock (so a concurrent CallWorker fails at once instead of
// waiting for a reply that will never come), and waited on outside it.
void CAMThread::Close() {
  HANDLE hThread = nullptr;
  {
    CAutoLock lock(&m_AccessLock);
    hThread = m_hThread;
    m_hThread = nullptr;
  }
  if (hThread != nullptr) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
  }
}

BOOL CAMThread::ThreadExists() const {
  CAutoLock lock(&m_AccessLock);
  return m_hThread != nullptr ? TRUE : FALSE;
}

// The flag decides; the event only wakes the worker. A set event without a raised flag is left
// over from a command that CheckRequest saw and Reply answered before CallWorker set the event.
DWORD CAMThread::GetRequest() {
  for (;;) {
    if (m_bPending.load(std::memory_order_acquire)) return m_dwParam;
    m_EventSend.Wait();
    if (!m_bPending.load(std::memory_order_acquire)) m_EventSend.Reset();
  }
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_bPending.load(std::memory_order_acquire)) return FALSE;
  if (pParam != nullptr) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  m_bPending.store(false, std::memory_order_relaxed);
  m_EventSend.Reset();
  m_EventComplete.Set();
}

HRESULT CAMThread::CoInitializeHelper() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  CAMThread* pThread = static_cast<CAMThread*>(pv);
  HRESULT hrCoInit = CoInitializeHelper();
  DWORD dwReturn = pThread->ThreadProc();
  if (SUCCEEDED(hrCoInit)) CoUninitialize();
  return dwReturn;
}

HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  CheckPointer(ppszReturn, E_POINTER);
  *ppszReturn = nullptr;
  CheckPointer(psz, E_POINTER);
  size_t cb = (wcslen(psz) + 1) * sizeof(WCHAR);
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
  if (*ppszReturn == nullptr) return E_OUTOFMEMORY;
  memcpy(*ppszReturn, psz, cb);
  return S_OK;
}
