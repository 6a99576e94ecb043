// The writer probing of one folder's files, shared by every writer check of the process on a
// file of that folder: one thread probes the armed files' writers every PROBE_MILLISECONDS,
// where each check had a probing thread of its own, so that many readers of one folder cost one
// thread's wakes, not one per reader.
//
// Lock order: the process's list of probers (g_probersLock in FolderProber.cpp) before a
// prober's m_lock; the thread takes m_lock only. Neither lock is held while the thread is waited
// for, nor while a writer is probed; an entry is removed only when the thread is not probing it
// (the remover waits on m_cvProbed), so the thread never touches an entry after its removal.
#pragma once

#include "ZelPlatform.h"
#include "Owners.h"

#include <string>
#include <vector>

class CFolderProber {
 public:
  // A file whose writers the thread probes while armed. HasWriter is called by the thread outside
  // the lock; the entry is not removed while it runs.
  class CEntry {
   public:
    virtual bool HasWriter() = 0;

   protected:
    ~CEntry() = default;

   private:
    friend class CFolderProber;
    HANDLE m_hEvent = nullptr;  // auto reset: set when, armed, the probe found no writer
    bool m_bArmed = false;
  };

  // The prober of pszPath's folder (made at its first use), with a counted reference; NULL when
  // out of memory. pszPath NULL or empty: the prober of the files without a path.
  static CFolderProber* Acquire(LPCWSTR pszPath);
  // Drops the reference; the last one ends the thread and deletes the prober. The holder's entry
  // has been removed before.
  void Release();

  // Starts probing pEntry's writers while armed, reporting on hEvent (the owner's, an auto-reset
  // event, open until RemoveEntry); false when the thread cannot be started.
  bool AddEntry(CEntry* pEntry, HANDLE hEvent);
  // Waits for a probe of pEntry that runs now.
  void RemoveEntry(CEntry* pEntry);
  // Probes every PROBE_MILLISECONDS until a probe finds no writer, which sets the event and
  // disarms the entry (it rests until the next Arm).
  void Arm(CEntry* pEntry);
  void Disarm(CEntry* pEntry);

  // The thread's pause between two rounds of probes: a close is seen within about this.
  static constexpr DWORD PROBE_MILLISECONDS = 50;
  // With no entry armed this long, or right after a probe found no writer, it blocks until an
  // arming.
  static constexpr DWORD PARK_MILLISECONDS = 1000;

  // Test seam: while hPaused is not NULL, the thread, about to probe an entry (the lock left),
  // sets hPaused and waits for hResume. NULL, NULL ends the pauses.
  static void PauseBeforeProbeForTesting(HANDLE hPaused, HANDLE hResume);
  // Test seam: the number of probers alive in the process.
  static int CountForTesting();

 private:
  explicit CFolderProber(std::wstring folder);
  ~CFolderProber();
  CFolderProber(const CFolderProber&) = delete;
  CFolderProber& operator=(const CFolderProber&) = delete;

  static DWORD WINAPI ThreadEntry(LPVOID pv);
  // The thread: rounds of probes with a sleep between them, parked while nothing is armed.
  void Run();
  // One round of probes of the armed entries, leaving m_lock around each probe; called and
  // returns with m_lock held. True when a probe found no writer (reported, or disarmed since).
  bool ProbeRound();
  bool AnyArmed() const;

  // Under g_probersLock.
  const std::wstring m_folder;  // with its trailing separator; empty: files without a path
  int m_cRef = 1;
  CFolderProber* m_pNext = nullptr;

  // Under m_lock.
  SRWLOCK m_lock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_cvProbed = CONDITION_VARIABLE_INIT;  // the thread ended a probe
  std::vector<CEntry*> m_entries;
  CEntry* m_pProbing = nullptr;  // the entry the thread probes now
  int m_cRemoversWaiting = 0;    // removers waiting on m_cvProbed
  bool m_bParked = false;        // the thread blocks on m_hWake
  bool m_bQuit = false;

  CScopedHandle m_hWake;  // auto reset: wakes the parked thread
  CScopedHandle m_hThread;
};
