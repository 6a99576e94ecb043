// The growth wait: the caller's events first, then the file's size, checked when the notifier
// reports a change and at least every poll period, then, watching writers, the writer check when
// it is due, until the time given has passed.
#include "GrowthWatch.h"

#include <algorithm>
#include <atomic>

namespace {
// Size checks of a wait whose notifier could not be created.
const DWORD FALLBACK_POLL_MILLISECONDS = 2;
// The caller's handles a wait watches at most (the reader passes up to three: its wake event,
// its own end-of-writing event and the slot's newest).
const DWORD MAX_CALLER_HANDLES = 3;

std::atomic<bool> g_bIgnoreNotifications{false};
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
    } else if (++m_cMisses >= MISSES_TO_DISTRUST) {
      m_bTrusted = false;
    }
    m_dwQuiet = 0;
    m_dwPoll = SHORT_MILLISECONDS;
    return;
  }
  if (bNotified) return;  // a change other than growth (another file of the folder)
  m_dwQuiet += m_dwPoll;
  if (m_dwQuiet >= QUIET_MILLISECONDS) {
    m_dwPoll = std::min(2 * m_dwPoll, m_bTrusted ? BACKSTOP_MILLISECONDS : IDLE_MILLISECONDS);
  }
}

void CGrowthWatch::IgnoreNotificationsForTesting(bool bIgnore) { g_bIgnoreNotifications = bIgnore; }

void CGrowthWatch::Begin(HANDLE hFile, LPCWSTR pszPath, bool bWriters) {
  End();
  if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE) return;
  m_hFile = hFile;
  m_pNotifier = CGrowthNotifier::Create(hFile, pszPath);
  // Without memory for the check the waits only never end by a close, as where writers are not
  // seen.
  if (bWriters) m_pWriterCheck = CWriterCheck::Create(hFile, pszPath);
  m_bWriterCheckDue = true;
  m_ullWriterChecked = 0;
  m_ullWriting = 0;
  m_dwWriterPeriod = 0;
  m_llSizeSeen = -1;
}

void CGrowthWatch::End() {
  delete m_pNotifier;
  m_pNotifier = nullptr;
  delete m_pWriterCheck;
  m_pWriterCheck = nullptr;
  m_hFile = nullptr;
}

LONGLONG CGrowthWatch::FileSize() const {
  LONGLONG llFresh = 0;
  if (m_pNotifier && m_pNotifier->FreshSize(&llFresh)) return llFresh;
  LARGE_INTEGER liSize;
  liSize.QuadPart = 0;
  return GetFileSizeEx(m_hFile, &liSize) ? liSize.QuadPart : -1;
}

bool CGrowthWatch::WritersGone(ULONGLONG ullNow, DWORD dwBase) {
  // Notified (INFINITE): only when a close was reported.
  if (dwBase == INFINITE || ullNow - m_ullWriting < WRITER_BRISK_MILLISECONDS) {
    m_dwWriterPeriod = dwBase;
  }
  if (!m_bWriterCheckDue && ullNow - m_ullWriterChecked < m_dwWriterPeriod) return false;
  m_bWriterCheckDue = false;
  m_ullWriterChecked = ullNow;
  if (dwBase != INFINITE && ullNow - m_ullWriting >= WRITER_BRISK_MILLISECONDS) {
    m_dwWriterPeriod =
        std::max(dwBase, std::min<DWORD>(2 * m_dwWriterPeriod, WRITER_IDLE_MILLISECONDS));
  }
  return !m_pWriterCheck->HasWriter();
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

  HANDLE ahAll[MAX_CALLER_HANDLES + 2];
  const DWORD cCaller = std::min<DWORD>(cWait, MAX_CALLER_HANDLES);
  for (DWORD i = 0; i < cCaller; ++i) ahAll[i] = ahWait[i];
  DWORD cAll = cCaller;
  // The notifier's event only where growth is watched: a change notification of the folder
  // stays set until rearmed, which only a growth wait does.
  const bool bUseNotifications = m_pNotifier && !g_bIgnoreNotifications;
  const bool bGrowth = llSize != NO_GROWTH;
  const HANDLE hGrown = bUseNotifications && bGrowth ? m_pNotifier->Event() : nullptr;
  const DWORD iGrown = cAll;
  if (hGrown) ahAll[cAll++] = hGrown;
  const bool bWriters = m_pWriterCheck && m_pWriterCheck->SeesWriters();
  const HANDLE hClosed = bWriters && bUseNotifications ? m_pNotifier->ClosedEvent() : nullptr;
  const DWORD iClosed = cAll;
  if (hClosed) ahAll[cAll++] = hClosed;
  // Where closes are reported, the check runs only when one was (or at the watch's first wait).
  const DWORD dwWriterPoll = hClosed ? INFINITE : bWriters ? m_pWriterCheck->PollMilliseconds() : 0;

  // Armed before the first size check, so growth after that check is reported; for closes
  // alone only where the notifier reports them.
  const bool bArm = m_pNotifier && (bGrowth || hClosed);
  if (bArm) m_pNotifier->Arm(llSize);
  const ULONGLONG ullDeadline = GetTickCount64() + dwMilliseconds;
  m_ullWriting = ullDeadline - dwMilliseconds;  // a wait begins after data came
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
    if (hClosed && dwResult == WAIT_OBJECT_0 + iClosed) m_bWriterCheckDue = true;
    if (bGrowth) {
      const bool bNotified = hGrown && dwResult == WAIT_OBJECT_0 + iGrown;
      LONGLONG llSeen = FileSize();
      if (bNotified && llSeen < llSize) {
        // Rearmed only to wait on, and checked again after it, so no change falls in between.
        m_pNotifier->Rearm();
        llSeen = FileSize();
      }
      if (m_pNotifier) m_pNotifier->Checked(llSeen, bNotified);
      if (llSeen > m_llSizeSeen) {
        if (m_llSizeSeen >= 0) m_ullWriting = GetTickCount64();
        m_llSizeSeen = llSeen;
      }
      if (llSeen >= llSize) {
        if (pllSize) *pllSize = llSeen;
        end = WaitEnd::Grown;
        break;
      }
    }
    ULONGLONG ullNow = GetTickCount64();
    if (bWriters && WritersGone(ullNow, dwWriterPoll)) {
      end = WaitEnd::NoWriter;
      break;
    }
    if (ullNow >= ullDeadline) break;
    const DWORD dwPoll = !bGrowth      ? INFINITE
                         : m_pNotifier ? m_pNotifier->PollMilliseconds()
                                       : FALLBACK_POLL_MILLISECONDS;
    ULONGLONG ullSlice = std::min<ULONGLONG>(ullDeadline - ullNow, dwPoll);
    if (bWriters && dwWriterPoll != INFINITE) {
      ullNow = GetTickCount64();  // the check may have taken a while
      const ULONGLONG ullNext = m_ullWriterChecked + m_dwWriterPeriod;
      ullSlice = std::min<ULONGLONG>(ullSlice, ullNext > ullNow ? ullNext - ullNow : 0);
    }
    dwSlice = static_cast<DWORD>(ullSlice);
    // A failed wait (a handle closed under us) returns at once: pace it like a poll.
    if (dwResult == WAIT_FAILED) Sleep(dwSlice);
  }
  if (bArm) m_pNotifier->Disarm();
  return end;
}
