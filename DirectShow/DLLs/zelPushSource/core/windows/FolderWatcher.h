// The watcher of one folder, shared by every reader of the process whose file lies in it: one
// change notification of the folder, waited on by one thread, reports the growth of all those
// files, and one thread probes all their writers. Readers of many files of one folder then cost
// one wake per change of the folder, not one per reader (each reader's own notification of the
// folder woke at every reader's append), and one probing thread's wakes, not one per reader.
//
// Lock order: the process's list of watchers (g_watchersLock in FolderWatcher.cpp) before a
// watcher's m_lock; the threads take m_lock only. Neither lock is held while a thread is waited
// for, nor while a writer is probed; an entry is removed only when the probing thread is not
// probing it (it waits on m_cvProbed), so the threads never touch an entry after its removal.
#pragma once

#include "ZelPlatform.h"
#include "Owners.h"

#include <string>
#include <vector>

class CFolderWatcher {
 public:
  // A file whose growth the watcher reports. The fields are the watcher's (under its lock) from
  // AddGrowth to RemoveGrowth; the file handle and the event are the owner's and stay open.
  struct CGrowthEntry {
    HANDLE hFile = nullptr;   // read by the thread (its size)
    HANDLE hEvent = nullptr;  // auto reset: set when, armed, the file was seen at llSize or more
    LONGLONG llSize = 0;
    LONGLONG llNotified = -1;  // the size read at the latest change, armed or not
    bool bArmed = false;
    bool bSet = false;  // hEvent was set and no wait has taken it yet
  };

  // A file whose writers the probing thread checks while armed. HasWriter is called by that
  // thread outside the lock; the entry is not removed while it runs.
  class CWriterEntry {
   public:
    virtual bool HasWriter() = 0;

   protected:
    ~CWriterEntry() = default;

   private:
    friend class CFolderWatcher;
    HANDLE m_hEvent = nullptr;  // auto reset: set when, armed, the probe found no writer
    bool m_bArmed = false;
  };

  // The watcher of pszPath's folder (made at its first use), with a counted reference; NULL when
  // out of memory. pszPath NULL or empty: the watcher of files without a path (writers only).
  static CFolderWatcher* Acquire(LPCWSTR pszPath);
  // Drops the reference; the last one ends the threads and deletes the watcher. Every entry of
  // the reference's holder has been removed before.
  void Release();

  // Starts reporting pEntry's growth (its file and event set); false when the folder gives no
  // change notification or its thread cannot be started.
  bool AddGrowth(CGrowthEntry* pEntry);
  void RemoveGrowth(CGrowthEntry* pEntry);
  // Reports a size of llSize bytes or more, once: the thread disarms the entry when it sets the
  // event. An event set before and not taken is reset first. Returns the size the thread read at
  // the latest change of the folder (-1: none yet).
  LONGLONG ArmGrowth(CGrowthEntry* pEntry, LONGLONG llSize);
  void DisarmGrowth(CGrowthEntry* pEntry);
  // A wait took the entry's event (it ended the wait's pass).
  void TakeGrowth(CGrowthEntry* pEntry);

  // Starts probing pEntry's writers while armed, reporting on hEvent (the owner's, an auto-reset
  // event); false when the probing thread cannot be started.
  bool AddWriter(CWriterEntry* pEntry, HANDLE hEvent);
  void RemoveWriter(CWriterEntry* pEntry);
  // Probes every PROBE_MILLISECONDS until a probe finds no writer, which sets the event and
  // disarms the entry.
  void ArmWriter(CWriterEntry* pEntry);
  void DisarmWriter(CWriterEntry* pEntry);

  // The probing thread's pause between two rounds of probes: a close is seen within about this.
  static constexpr DWORD PROBE_MILLISECONDS = 50;
  // Without an armed entry this long (or right after its last report), it blocks until an arming.
  static constexpr DWORD PARK_MILLISECONDS = 1000;

  // Test seam: while hPaused is not NULL, the change thread, woken by a change and rearmed, sets
  // hPaused and waits for hResume (or the watcher's end) before it reads the sizes again. NULL,
  // NULL ends the pauses.
  static void PauseAfterChangeForTesting(HANDLE hPaused, HANDLE hResume);
  // Test seam: the number of watchers alive in the process.
  static int CountForTesting();

 private:
  explicit CFolderWatcher(std::wstring folder);
  ~CFolderWatcher();
  CFolderWatcher(const CFolderWatcher&) = delete;
  CFolderWatcher& operator=(const CFolderWatcher&) = delete;

  static DWORD WINAPI ChangeEntry(LPVOID pv);
  static DWORD WINAPI ProbeEntry(LPVOID pv);
  // The threads: the change thread waits on the notification (no timeout) and, after each
  // change, reads the armed files' sizes; the probing thread sleeps between rounds of probes.
  void RunChanges();
  void RunProbes();
  // One round of probes of the armed entries, taking and leaving m_lock around each probe; called
  // and returns with m_lock held. True when a probe reported.
  bool ProbeRound();
  bool AnyWriterArmed() const;
  // Reads the sizes of the files after a change and reports those armed and reached; false once
  // the watcher ends.
  bool ScanSizes();

  // Under g_watchersLock.
  const std::wstring m_folder;  // with its trailing separator; empty: files without a path
  int m_cRef = 1;
  CFolderWatcher* m_pNext = nullptr;

  // Under m_lock.
  SRWLOCK m_lock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_cvProbed = CONDITION_VARIABLE_INIT;  // the thread ended a probe
  std::vector<CGrowthEntry*> m_growth;
  std::vector<CWriterEntry*> m_writers;
  CWriterEntry* m_pProbing = nullptr;  // the entry the probing thread probes now
  int m_cRemoversWaiting = 0;          // removers waiting on m_cvProbed
  bool m_bParked = false;              // the probing thread blocks on m_hProbeWake
  bool m_bQuit = false;
  bool m_bNoChanges = false;  // the folder gives no change notification (tried once)

  HANDLE m_hChange = INVALID_HANDLE_VALUE;  // the folder's change notification
  CScopedHandle m_hQuit;                    // manual reset: ends the change thread
  CScopedHandle m_hProbeWake;               // auto reset: wakes the parked probing thread
  CScopedHandle m_hChangeThread;
  CScopedHandle m_hProbeThread;
};
