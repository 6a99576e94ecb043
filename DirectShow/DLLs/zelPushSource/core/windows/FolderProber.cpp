// The process's folder probers: a list of them by folder, each counted by the writer checks of
// its files, and a prober's thread, started at its first entry.
#include "FolderProber.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace {

SRWLOCK g_probersLock = SRWLOCK_INIT;
CFolderProber* g_pProbers = nullptr;  // under g_probersLock, linked by m_pNext
int g_cProbers = 0;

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

}  // namespace

CFolderProber::CFolderProber(std::wstring folder) : m_folder(std::move(folder)) {}

CFolderProber::~CFolderProber() {
  {
    CExclusive lock(&m_lock);
    m_bQuit = true;
  }
  if (m_hThread) {
    // A thread sleeping between rounds ends after its sleep.
    SetEvent(m_hWake.Get());
    WaitForSingleObject(m_hThread.Get(), INFINITE);
  }
}

CFolderProber* CFolderProber::Acquire(LPCWSTR pszPath) {
  try {
    std::wstring folder = FolderOf(pszPath);
    CExclusive lock(&g_probersLock);
    for (CFolderProber* p = g_pProbers; p; p = p->m_pNext) {
      if (SameFolder(p->m_folder, folder)) {
        ++p->m_cRef;
        return p;
      }
    }
    CFolderProber* const p = new CFolderProber(std::move(folder));
    p->m_pNext = g_pProbers;
    g_pProbers = p;
    ++g_cProbers;
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CFolderProber::Release() {
  {
    CExclusive lock(&g_probersLock);
    if (--m_cRef > 0) return;
    for (CFolderProber** pp = &g_pProbers; *pp; pp = &(*pp)->m_pNext) {
      if (*pp == this) {
        *pp = m_pNext;
        break;
      }
    }
    --g_cProbers;
  }
  // Unlisted: a check of this folder that comes now gets a prober of its own.
  delete this;
}

int CFolderProber::CountForTesting() {
  CExclusive lock(&g_probersLock);
  return g_cProbers;
}

void CFolderProber::PauseBeforeProbeForTesting(HANDLE hPaused, HANDLE hResume) {
  g_hResume = hResume;
  g_hPaused = hPaused;
}

bool CFolderProber::AddEntry(CEntry* pEntry, HANDLE hEvent) {
  CExclusive lock(&m_lock);
  if (!m_hThread) {
    if (!m_hWake) m_hWake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_hWake) return false;
    m_hThread.Reset(CreateThread(nullptr, 0, &CFolderProber::ThreadEntry, this, 0, nullptr));
    if (!m_hThread) return false;
  }
  try {
    m_entries.push_back(pEntry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pEntry->m_hEvent = hEvent;
  pEntry->m_bArmed = false;
  return true;
}

void CFolderProber::RemoveEntry(CEntry* pEntry) {
  CExclusive lock(&m_lock);
  ++m_cRemoversWaiting;
  while (m_pProbing == pEntry) SleepConditionVariableSRW(&m_cvProbed, &m_lock, INFINITE, 0);
  --m_cRemoversWaiting;
  m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), pEntry), m_entries.end());
}

void CFolderProber::Arm(CEntry* pEntry) {
  CExclusive lock(&m_lock);
  pEntry->m_bArmed = true;
  if (m_bParked) {
    m_bParked = false;
    SetEvent(m_hWake.Get());
  }
}

void CFolderProber::Disarm(CEntry* pEntry) {
  CExclusive lock(&m_lock);
  pEntry->m_bArmed = false;
}

DWORD WINAPI CFolderProber::ThreadEntry(LPVOID pv) {
  static_cast<CFolderProber*>(pv)->Run();
  return 0;
}

bool CFolderProber::AnyArmed() const {
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [](const CEntry* pEntry) { return pEntry->m_bArmed; });
}

bool CFolderProber::ProbeRound() {
  bool bGone = false;
  // Entries added or removed while a probe runs may be skipped or probed twice this round.
  for (size_t i = 0; i < m_entries.size() && !m_bQuit; ++i) {
    CEntry* const pEntry = m_entries[i];
    if (!pEntry->m_bArmed) continue;
    m_pProbing = pEntry;
    ReleaseSRWLockExclusive(&m_lock);
    if (const HANDLE hPaused = g_hPaused) {
      SetEvent(hPaused);
      WaitForSingleObject(g_hResume, INFINITE);
    }
    const bool bWriter = pEntry->HasWriter();
    AcquireSRWLockExclusive(&m_lock);
    m_pProbing = nullptr;
    if (m_cRemoversWaiting != 0) WakeAllConditionVariable(&m_cvProbed);
    if (bWriter) continue;
    bGone = true;
    if (pEntry->m_bArmed) {
      pEntry->m_bArmed = false;
      SetEvent(pEntry->m_hEvent);
    }
  }
  return bGone;
}

void CFolderProber::Run() {
  DWORD dwDisarmed = 0;  // milliseconds slept with no entry armed, in a row
  AcquireSRWLockExclusive(&m_lock);
  while (!m_bQuit) {
    const bool bGone = ProbeRound();
    if (m_bQuit) break;
    if (AnyArmed()) {
      dwDisarmed = 0;
    } else if (bGone || dwDisarmed >= PARK_MILLISECONDS) {
      // Parked once a writer is gone (the stream ends, and the watch with it, without waiting
      // out a sleep here) or after a long spell disarmed; an arming wakes the thread.
      m_bParked = true;
      ReleaseSRWLockExclusive(&m_lock);
      WaitForSingleObject(m_hWake.Get(), INFINITE);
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
