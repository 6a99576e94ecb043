// The process's folder watchers: a list of them by folder, each counted by the notifiers and
// writer checks of its files, and the two threads of a watcher, each started at its first entry.
#include "FolderWatcher.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>

namespace {

SRWLOCK g_watchersLock = SRWLOCK_INIT;
CFolderWatcher* g_pWatchers = nullptr;  // under g_watchersLock, linked by m_pNext
int g_cWatchers = 0;

std::atomic<HANDLE> g_hPaused{nullptr};
std::atomic<HANDLE> g_hResume{nullptr};

// Holds an exclusive SRW lock for a scope.
class CExclusive {
 public:
  explicit CExclusive(SRWLOCK* pLock) : m_pLock(pLock) { AcquireSRWLockExclusive(m_pLock); }
  ~CExclusive() { ReleaseSRWLockExclusive(m_pLock); }
  CExclusive(const CExclusive&) = delete;
  CExclusive& operator=(const CExclusive&) = delete;

 private:
  SRWLOCK* const m_pLock;
};

// The folder that holds pszPath, as a full path with its trailing separator; empty when there is
// none (no path, or one the system cannot make full). Throws std::bad_alloc.
std::wstring FolderOf(LPCWSTR pszPath) {
  if (!pszPath || !*pszPath) return std::wstring();
  const DWORD cch = GetFullPathNameW(pszPath, 0, nullptr, nullptr);
  if (cch == 0) return std::wstring();
  std::wstring full(cch + 1, L'\0');
  LPWSTR pszName = nullptr;
  const DWORD cchFull = GetFullPathNameW(pszPath, cch + 1, &full[0], &pszName);
  if (cchFull == 0 || cchFull > cch || !pszName || pszName == full.data()) return std::wstring();
  full.resize(static_cast<size_t>(pszName - full.data()));
  return full;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

template <class T>
void Erase(std::vector<T*>* pList, const T* pEntry) {
  pList->erase(std::remove(pList->begin(), pList->end(), pEntry), pList->end());
}

}  // namespace

CFolderWatcher::CFolderWatcher(std::wstring folder) : m_folder(std::move(folder)) {}

CFolderWatcher::~CFolderWatcher() {
  {
    CExclusive lock(&m_lock);
    m_bQuit = true;
  }
  if (m_hChangeThread) {
    SetEvent(m_hQuit.Get());
    WaitForSingleObject(m_hChangeThread.Get(), INFINITE);
  }
  if (m_hProbeThread) {
    // A thread sleeping between rounds ends after its sleep.
    SetEvent(m_hProbeWake.Get());
    WaitForSingleObject(m_hProbeThread.Get(), INFINITE);
  }
  if (m_hChange != INVALID_HANDLE_VALUE) FindCloseChangeNotification(m_hChange);
}

CFolderWatcher* CFolderWatcher::Acquire(LPCWSTR pszPath) {
  try {
    std::wstring folder = FolderOf(pszPath);
    CExclusive lock(&g_watchersLock);
    for (CFolderWatcher* p = g_pWatchers; p; p = p->m_pNext) {
      if (SameFolder(p->m_folder, folder)) {
        ++p->m_cRef;
        return p;
      }
    }
    CFolderWatcher* const p = new CFolderWatcher(std::move(folder));
    p->m_pNext = g_pWatchers;
    g_pWatchers = p;
    ++g_cWatchers;
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CFolderWatcher::Release() {
  {
    CExclusive lock(&g_watchersLock);
    if (--m_cRef > 0) return;
    for (CFolderWatcher** pp = &g_pWatchers; *pp; pp = &(*pp)->m_pNext) {
      if (*pp == this) {
        *pp = m_pNext;
        break;
      }
    }
    --g_cWatchers;
  }
  // Unlisted: a reader of this folder that comes now gets a watcher of its own.
  delete this;
}

int CFolderWatcher::CountForTesting() {
  CExclusive lock(&g_watchersLock);
  return g_cWatchers;
}

void CFolderWatcher::PauseAfterChangeForTesting(HANDLE hPaused, HANDLE hResume) {
  g_hResume = hResume;
  g_hPaused = hPaused;
}

bool CFolderWatcher::AddGrowth(CGrowthEntry* pEntry) {
  CExclusive lock(&m_lock);
  if (m_folder.empty() || m_bNoChanges) return false;
  if (!m_hChangeThread) {
    // Sizes and writes of the folder's files.
    if (m_hChange == INVALID_HANDLE_VALUE) {
      m_hChange = FindFirstChangeNotificationW(
          m_folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    }
    if (m_hChange == INVALID_HANDLE_VALUE) {
      m_bNoChanges = true;
      return false;
    }
    if (!m_hQuit) m_hQuit.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hQuit) return false;
    m_hChangeThread.Reset(CreateThread(nullptr, 0, &CFolderWatcher::ChangeEntry, this, 0, nullptr));
    if (!m_hChangeThread) return false;
  }
  try {
    m_growth.push_back(pEntry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pEntry->bArmed = false;
  pEntry->bSet = false;
  pEntry->llNotified = -1;
  return true;
}

void CFolderWatcher::RemoveGrowth(CGrowthEntry* pEntry) {
  CExclusive lock(&m_lock);
  Erase(&m_growth, pEntry);
}

LONGLONG CFolderWatcher::ArmGrowth(CGrowthEntry* pEntry, LONGLONG llSize) {
  CExclusive lock(&m_lock);
  // Only an event left set costs a reset (under Wine a server call).
  if (pEntry->bSet) ResetEvent(pEntry->hEvent);
  pEntry->bSet = false;
  pEntry->llSize = llSize;
  pEntry->bArmed = true;
  return pEntry->llNotified;
}

void CFolderWatcher::DisarmGrowth(CGrowthEntry* pEntry) {
  CExclusive lock(&m_lock);
  pEntry->bArmed = false;
}

void CFolderWatcher::TakeGrowth(CGrowthEntry* pEntry) {
  CExclusive lock(&m_lock);
  pEntry->bSet = false;
}

bool CFolderWatcher::AddWriter(CWriterEntry* pEntry, HANDLE hEvent) {
  CExclusive lock(&m_lock);
  if (!m_hProbeThread) {
    if (!m_hProbeWake) m_hProbeWake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_hProbeWake) return false;
    m_hProbeThread.Reset(CreateThread(nullptr, 0, &CFolderWatcher::ProbeEntry, this, 0, nullptr));
    if (!m_hProbeThread) return false;
  }
  try {
    m_writers.push_back(pEntry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pEntry->m_hEvent = hEvent;
  pEntry->m_bArmed = false;
  return true;
}

void CFolderWatcher::RemoveWriter(CWriterEntry* pEntry) {
  CExclusive lock(&m_lock);
  ++m_cRemoversWaiting;
  while (m_pProbing == pEntry) SleepConditionVariableSRW(&m_cvProbed, &m_lock, INFINITE, 0);
  --m_cRemoversWaiting;
  Erase(&m_writers, pEntry);
}

void CFolderWatcher::ArmWriter(CWriterEntry* pEntry) {
  CExclusive lock(&m_lock);
  pEntry->m_bArmed = true;
  if (m_bParked) {
    m_bParked = false;
    SetEvent(m_hProbeWake.Get());
  }
}

void CFolderWatcher::DisarmWriter(CWriterEntry* pEntry) {
  CExclusive lock(&m_lock);
  pEntry->m_bArmed = false;
}

DWORD WINAPI CFolderWatcher::ChangeEntry(LPVOID pv) {
  static_cast<CFolderWatcher*>(pv)->RunChanges();
  return 0;
}

DWORD WINAPI CFolderWatcher::ProbeEntry(LPVOID pv) {
  static_cast<CFolderWatcher*>(pv)->RunProbes();
  return 0;
}

void CFolderWatcher::RunChanges() {
  const HANDLE ahWait[2] = {m_hQuit.Get(), m_hChange};
  for (;;) {
    if (WaitForMultipleObjects(2, ahWait, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    // The sizes are read before the rearming (a server call), so the readers hear of an append
    // without waiting for it, and again after it, so a change between a read and the rearming is
    // reported too. A folder whose notification cannot be rearmed (gone) leaves its readers to
    // their own size checks.
    if (!ScanSizes()) return;
    if (!FindNextChangeNotification(m_hChange)) return;
    const HANDLE hPaused = g_hPaused;
    if (hPaused) {
      SetEvent(hPaused);
      const HANDLE ahResume[2] = {m_hQuit.Get(), g_hResume};
      WaitForMultipleObjects(2, ahResume, FALSE, INFINITE);
    }
    if (!ScanSizes()) return;
  }
}

bool CFolderWatcher::ScanSizes() {
  CExclusive lock(&m_lock);
  if (m_bQuit) return false;
  // Every file's size (no server call, even under Wine), so a reader whose own check found
  // growth first learns that the change was reported too.
  for (CGrowthEntry* pEntry : m_growth) {
    LARGE_INTEGER liSize;
    liSize.QuadPart = 0;
    if (!GetFileSizeEx(pEntry->hFile, &liSize)) continue;
    pEntry->llNotified = liSize.QuadPart;
    if (pEntry->bArmed && liSize.QuadPart >= pEntry->llSize) {
      pEntry->bArmed = false;
      pEntry->bSet = true;
      SetEvent(pEntry->hEvent);
    }
  }
  return true;
}

bool CFolderWatcher::AnyWriterArmed() const {
  return std::any_of(m_writers.begin(), m_writers.end(),
                     [](const CWriterEntry* pEntry) { return pEntry->m_bArmed; });
}

bool CFolderWatcher::ProbeRound() {
  bool bReported = false;
  // Entries added or removed while a probe runs may be skipped or probed twice this round.
  for (size_t i = 0; i < m_writers.size() && !m_bQuit; ++i) {
    CWriterEntry* const pEntry = m_writers[i];
    if (!pEntry->m_bArmed) continue;
    m_pProbing = pEntry;
    ReleaseSRWLockExclusive(&m_lock);
    const bool bWriter = pEntry->HasWriter();
    AcquireSRWLockExclusive(&m_lock);
    m_pProbing = nullptr;
    if (m_cRemoversWaiting != 0) WakeAllConditionVariable(&m_cvProbed);
    if (pEntry->m_bArmed && !bWriter) {
      pEntry->m_bArmed = false;
      SetEvent(pEntry->m_hEvent);
      bReported = true;
    }
  }
  return bReported;
}

void CFolderWatcher::RunProbes() {
  DWORD dwDisarmed = 0;  // milliseconds slept with no entry armed, in a row
  AcquireSRWLockExclusive(&m_lock);
  while (!m_bQuit) {
    const bool bReported = ProbeRound();
    if (m_bQuit) break;
    if (AnyWriterArmed()) {
      dwDisarmed = 0;
    } else if (bReported || dwDisarmed >= PARK_MILLISECONDS) {
      // Parked, an ended watch does not wait out a sleep; an arming wakes the thread.
      m_bParked = true;
      ReleaseSRWLockExclusive(&m_lock);
      WaitForSingleObject(m_hProbeWake.Get(), INFINITE);
      AcquireSRWLockExclusive(&m_lock);
      m_bParked = false;
      dwDisarmed = 0;
      continue;
    } else {
      dwDisarmed += PROBE_MILLISECONDS;
    }
    ReleaseSRWLockExclusive(&m_lock);
    // A sleep, not a timed wait: under Wine a timed wait is a server call, a sleep is not.
    Sleep(PROBE_MILLISECONDS);
    AcquireSRWLockExclusive(&m_lock);
  }
  ReleaseSRWLockExclusive(&m_lock);
}
