// The growth wait: the caller's events first, then the file's size, checked when the notifier
// reports a change and at least every poll period, then, watching writers, the writer check when
// it is due, until the time given has passed.
#include "GrowthWatch.h"

#include <algorithm>
#include <atomic>

namespace {
// Size checks of a wait whose notifier could not be created.
const DWORD FALLBACK_POLL_MILLISECONDS = 2;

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
      m_cLeads = std::min(m_cLeads + 1, LEADS_TO_RELY);
    } else {
      m_cLeads = 0;
      if (++m_cMisses >= MISSES_TO_DISTRUST) m_bTrusted = false;
    }
    m_dwQuiet = 0;
    m_dwPoll = ReliesOnNotifications() ? BACKSTOP_MILLISECONDS : SHORT_MILLISECONDS;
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
  m_pNotifier.reset(CGrowthNotifier::Create(hFile, pszPath));
  // Without memory for the check the waits only never end by a close, as where writers are not
  // seen.
  if (bWriters) m_pWriterCheck.reset(CWriterCheck::Create(hFile, pszPath));
  m_bWriterCheckDue = true;
  m_ullWriterChecked = 0;
  m_ullWriting = 0;
  m_dwWriterPeriod = 0;
  m_llSizeSeen = -1;
}

void CGrowthWatch::End() {
  m_pNotifier.reset();
  m_pWriterCheck.reset();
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
  if (!m_hFile) return WaitOnHandles(ahWait, cWait, dwMilliseconds, piHandle);
  WaitSet set;
  Gather(ahWait, cWait, llSize, &set);
  // Armed before the first size check, so growth after that check is reported.
  Arm(set, llSize);
  const ULONGLONG ullDeadline = GetTickCount64() + dwMilliseconds;
  m_ullWriting = ullDeadline - dwMilliseconds;  // a wait begins after data came
  const WaitEnd end = Watch(set, llSize, ullDeadline, piHandle, pllSize);
  Disarm(set);
  return end;
}

CGrowthWatch::WaitEnd CGrowthWatch::WaitOnHandles(const HANDLE* ahWait, DWORD cWait,
                                                  DWORD dwMilliseconds, DWORD* piHandle) {
  if (cWait == 0) {
    Sleep(dwMilliseconds);
    return WaitEnd::TimedOut;
  }
  const DWORD dwResult = WaitForMultipleObjects(cWait, ahWait, FALSE, dwMilliseconds);
  if (dwResult >= WAIT_OBJECT_0 + cWait) return WaitEnd::TimedOut;
  if (piHandle) *piHandle = dwResult - WAIT_OBJECT_0;
  return WaitEnd::Handle;
}

void CGrowthWatch::Gather(const HANDLE* ahWait, DWORD cWait, LONGLONG llSize, WaitSet* pSet) const {
  WaitSet& set = *pSet;
  set.cCaller = std::min<DWORD>(cWait, MAX_CALLER_HANDLES);
  for (DWORD i = 0; i < set.cCaller; ++i) set.ahAll[i] = ahWait[i];
  set.cAll = set.cCaller;
  // The notifier's event only where growth is watched: a change notification of the folder
  // stays set until rearmed, which only a growth wait does.
  const bool bUseNotifications = m_pNotifier && !g_bIgnoreNotifications;
  set.bGrowth = llSize != NO_GROWTH;
  set.hGrown = bUseNotifications && set.bGrowth ? m_pNotifier->Event() : nullptr;
  set.iGrown = set.cAll;
  if (set.hGrown) set.ahAll[set.cAll++] = set.hGrown;
  set.bWriters = m_pWriterCheck && m_pWriterCheck->SeesWriters();
  if (set.bWriters) {
    // A close the notifier reports, or else one the check's own thread finds.
    set.hClosed = bUseNotifications ? m_pNotifier->ClosedEvent() : nullptr;
    set.bArmWriterCheck = !set.hClosed && m_pWriterCheck->Event();
    if (set.bArmWriterCheck) set.hClosed = m_pWriterCheck->Event();
  }
  set.iClosed = set.cAll;
  if (set.hClosed) set.ahAll[set.cAll++] = set.hClosed;
  // Where closes are reported, the check runs only when one was (or at the watch's first wait).
  set.dwWriterPoll = set.hClosed ? INFINITE : set.bWriters ? m_pWriterCheck->PollMilliseconds() : 0;
  // For closes alone only where the notifier reports them.
  set.bArmNotifier = m_pNotifier && (set.bGrowth || (set.hClosed && !set.bArmWriterCheck));
}

void CGrowthWatch::Arm(const WaitSet& set, LONGLONG llSize) {
  if (set.bArmNotifier) m_pNotifier->Arm(llSize);
  if (set.bArmWriterCheck) m_pWriterCheck->Arm();
}

void CGrowthWatch::Disarm(const WaitSet& set) {
  if (set.bArmWriterCheck) m_pWriterCheck->Disarm();
  if (set.bArmNotifier) m_pNotifier->Disarm();
}

CGrowthWatch::WaitEnd CGrowthWatch::Watch(const WaitSet& set, LONGLONG llSize,
                                          ULONGLONG ullDeadline, DWORD* piHandle,
                                          LONGLONG* pllSize) {
  // The first pass only looks, without a wait (under Wine a wait is a server call even when it
  // returns at once): a caller's handle set already is seen by the first wait, or, where the look
  // ends the wait, asked for before that end is reported, so it still wins.
  DWORD dwResult = WAIT_TIMEOUT;
  for (bool bFirst = true;; bFirst = false) {
    if (!bFirst) {
      dwResult = WaitSlice(set, NextSlice(set, GetTickCount64(), ullDeadline));
      if (CallerHandleIn(set, dwResult, piHandle)) return WaitEnd::Handle;
    }
    WaitEnd end = WaitEnd::TimedOut;
    if (Look(set, dwResult, llSize, ullDeadline, pllSize, &end)) {
      if (bFirst && set.cCaller != 0 &&
          CallerHandleIn(set, WaitForMultipleObjects(set.cCaller, set.ahAll, FALSE, 0), piHandle)) {
        return WaitEnd::Handle;
      }
      return end;
    }
    // A failed wait (a handle closed under us) returns at once: pace it like a poll.
    if (dwResult == WAIT_FAILED) Sleep(NextSlice(set, GetTickCount64(), ullDeadline));
  }
}

bool CGrowthWatch::CallerHandleIn(const WaitSet& set, DWORD dwResult, DWORD* piHandle) {
  if (set.cCaller == 0 || dwResult >= WAIT_OBJECT_0 + set.cCaller) return false;
  if (piHandle) *piHandle = dwResult - WAIT_OBJECT_0;
  return true;
}

bool CGrowthWatch::Look(const WaitSet& set, DWORD dwResult, LONGLONG llSize, ULONGLONG ullDeadline,
                        LONGLONG* pllSize, WaitEnd* pEnd) {
  if (set.hClosed && dwResult == WAIT_OBJECT_0 + set.iClosed) {
    m_bWriterCheckDue = true;
    // The check's thread rests after a report; should the check find a new writer, the wait
    // goes on watching.
    if (set.bArmWriterCheck) m_pWriterCheck->Arm();
  }
  const bool bNotified = set.hGrown && dwResult == WAIT_OBJECT_0 + set.iGrown;
  if (set.bGrowth && CheckGrowth(bNotified, llSize, pllSize)) {
    *pEnd = WaitEnd::Grown;
    return true;
  }
  const ULONGLONG ullNow = GetTickCount64();
  if (set.bWriters && WritersGone(ullNow, set.dwWriterPoll)) {
    *pEnd = WaitEnd::NoWriter;
    return true;
  }
  *pEnd = WaitEnd::TimedOut;
  return ullNow >= ullDeadline;
}

DWORD CGrowthWatch::WaitSlice(const WaitSet& set, DWORD dwSlice) {
  if (set.cAll != 0) return WaitForMultipleObjects(set.cAll, set.ahAll, FALSE, dwSlice);
  Sleep(dwSlice);
  return WAIT_TIMEOUT;
}

bool CGrowthWatch::CheckGrowth(bool bNotified, LONGLONG llSize, LONGLONG* pllSize) {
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
  if (llSeen < llSize) return false;
  if (pllSize) *pllSize = llSeen;
  return true;
}

DWORD CGrowthWatch::NextSlice(const WaitSet& set, ULONGLONG ullNow, ULONGLONG ullDeadline) const {
  const DWORD dwPoll = !set.bGrowth  ? INFINITE
                       : m_pNotifier ? m_pNotifier->PollMilliseconds()
                                     : FALLBACK_POLL_MILLISECONDS;
  ULONGLONG ullSlice = std::min<ULONGLONG>(ullDeadline > ullNow ? ullDeadline - ullNow : 0, dwPoll);
  if (set.bWriters && set.dwWriterPoll != INFINITE) {
    const ULONGLONG ullNext = m_ullWriterChecked + m_dwWriterPeriod;
    ullSlice = std::min<ULONGLONG>(ullSlice, ullNext > ullNow ? ullNext - ullNow : 0);
  }
  return static_cast<DWORD>(ullSlice);
}
