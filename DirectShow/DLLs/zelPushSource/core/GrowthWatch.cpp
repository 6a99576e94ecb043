// The growth wait: the caller's events first, then the file's size, checked when the notifier
// reports a change and at least every poll period, until the time given has passed.
#include "core/GrowthWatch.h"

#include <algorithm>

namespace {
// Size checks of a wait whose notifier could not be created.
const DWORD kFallbackPollMilliseconds = 2;
// The caller's handles a wait watches at most (the reader passes two).
const DWORD kMaxCallerHandles = 3;
}  // namespace

void CPollPacer::Checked(LONGLONG llSeen, bool bNotified) {
  const bool bGrew = llSeen > m_llSeen;
  if (llSeen >= 0) m_llSeen = llSeen;
  if (m_bBaseline) {
    m_bBaseline = false;
    return;
  }
  if (bGrew) {
    if (bNotified) {
      m_bTrusted = true;
      m_cMisses = 0;
    } else if (++m_cMisses >= kMissesToDistrust) {
      m_bTrusted = false;
    }
    m_dwQuiet = 0;
    m_dwPoll = kShortMilliseconds;
    return;
  }
  if (bNotified) return;  // a change other than growth (another file of the folder)
  m_dwQuiet += m_dwPoll;
  if (m_dwQuiet >= kQuietMilliseconds) {
    m_dwPoll = std::min(2 * m_dwPoll, m_bTrusted ? kBackstopMilliseconds : kIdleMilliseconds);
  }
}

void CGrowthWatch::Begin(HANDLE hFile, LPCWSTR pszPath) {
  End();
  if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE) return;
  m_hFile = hFile;
  m_pNotifier = CGrowthNotifier::Create(hFile, pszPath);
}

void CGrowthWatch::End() {
  delete m_pNotifier;
  m_pNotifier = nullptr;
  m_hFile = nullptr;
}

LONGLONG CGrowthWatch::FileSize() const {
  LARGE_INTEGER liSize;
  liSize.QuadPart = 0;
  return GetFileSizeEx(m_hFile, &liSize) ? liSize.QuadPart : -1;
}

CGrowthWatch::WaitEnd CGrowthWatch::Wait(const HANDLE* ahWait, DWORD cWait, LONGLONG llSize,
                                         DWORD dwMilliseconds, DWORD* piHandle, LONGLONG* pllSize) {
  if (!m_hFile) {
    // Nothing to watch: a plain wait on the handles.
    if (cWait == 0) {
      Sleep(dwMilliseconds);
      return WaitEnd::TimedOut;
    }
    const DWORD dwResult = WaitForMultipleObjects(cWait, ahWait, FALSE, dwMilliseconds);
    if (dwResult < WAIT_OBJECT_0 + cWait) {
      if (piHandle) *piHandle = dwResult - WAIT_OBJECT_0;
      return WaitEnd::Handle;
    }
    return WaitEnd::TimedOut;
  }

  HANDLE ahAll[kMaxCallerHandles + 1];
  const DWORD cCaller = std::min<DWORD>(cWait, kMaxCallerHandles);
  for (DWORD i = 0; i < cCaller; ++i) ahAll[i] = ahWait[i];
  DWORD cAll = cCaller;
  const HANDLE hNotified = m_pNotifier ? m_pNotifier->Event() : nullptr;
  if (hNotified) ahAll[cAll++] = hNotified;

  // Armed before the first size check, so growth after that check is reported.
  if (m_pNotifier) m_pNotifier->Arm(llSize);
  const ULONGLONG ullDeadline = GetTickCount64() + dwMilliseconds;
  WaitEnd end = WaitEnd::TimedOut;
  DWORD dwSlice = 0;  // the first pass only looks
  for (;;) {
    DWORD dwResult = WAIT_TIMEOUT;
    if (cAll != 0) {
      dwResult = WaitForMultipleObjects(cAll, ahAll, FALSE, dwSlice);
    } else {
      Sleep(dwSlice);
    }
    if (dwResult < WAIT_OBJECT_0 + cCaller) {
      if (piHandle) *piHandle = dwResult - WAIT_OBJECT_0;
      end = WaitEnd::Handle;
      break;
    }
    const bool bNotified = hNotified && dwResult == WAIT_OBJECT_0 + cCaller;
    LONGLONG llSeen = FileSize();
    if (bNotified && llSeen < llSize) {
      // Rearmed only to wait on, and checked again after it, so no change falls in between.
      m_pNotifier->Rearm();
      llSeen = FileSize();
    }
    if (m_pNotifier) m_pNotifier->Checked(llSeen, bNotified);
    if (llSeen >= llSize) {
      if (pllSize) *pllSize = llSeen;
      end = WaitEnd::Grown;
      break;
    }
    const ULONGLONG ullNow = GetTickCount64();
    if (ullNow >= ullDeadline) break;
    const DWORD dwPoll = m_pNotifier ? m_pNotifier->PollMilliseconds() : kFallbackPollMilliseconds;
    dwSlice = static_cast<DWORD>(std::min<ULONGLONG>(ullDeadline - ullNow, dwPoll));
    // A failed wait (a handle closed under us) returns at once: pace it like a poll.
    if (dwResult == WAIT_FAILED) Sleep(dwSlice);
  }
  if (m_pNotifier) m_pNotifier->Disarm();
  return end;
}
