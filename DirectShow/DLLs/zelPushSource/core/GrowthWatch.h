// Noticing, while a reader waits for the writer, that the file has grown to a wanted size, and,
// when asked, that no handle has the file open for writing any more. The wait itself
// (CGrowthWatch::Wait) is the same everywhere: it watches the caller's events and checks the
// file's size whenever the platform's notifier (CGrowthNotifier, one implementation per platform)
// says the file changed, and at least every PollMilliseconds(); it asks the writer check
// (CWriterCheck) when the notifier reports a writer's close (Linux), when the check's probing
// thread found no writer (Windows), or at the check's own poll period where neither can be had.
// CPollPacer is the portable pace of the size checks for a notifier whose system notifications may
// come late.
#pragma once

#include "ZelPlatform.h"
#include "WriterCheck.h"

#include <memory>

// One per watched file, made by the platform: on Linux an inotify watch served by a thread of
// its own or, when no watch can be set up, a 2 ms size poll by the waiting thread; on Windows the
// folder's change notification, which the waiting thread waits on itself, paced by CPollPacer,
// or, when there is none, a thread of its own that polls the size every 2 ms while armed. With a
// thread, the waiting thread still checks the size every 100 ms, as a safety poll for changes the
// notifier cannot see (another client of a network file system writing).
//
// Threads: Arm and Disarm are called by the waiting thread only; the notifier's own thread, if
// any, only reads the file's size and sets Event().
class CGrowthNotifier {
 public:
  // The notifier for the open file hFile (not owned; open until the notifier is deleted), named
  // by pszPath (may be NULL: then the size is polled); NULL when out of memory.
  static CGrowthNotifier* Create(HANDLE hFile, LPCWSTR pszPath);
  virtual ~CGrowthNotifier() = default;

  // An auto-reset event set when, while armed, the file is seen at the armed size or larger;
  // NULL when the notifier only paces the size checks.
  virtual HANDLE Event() const = 0;
  // The longest time between two size checks of a wait.
  virtual DWORD PollMilliseconds() const = 0;
  // True when changes are reported by the system, not found by polling (diagnostics, tests).
  virtual bool IsNotified() const = 0;
  // Starts reporting a size of llSize bytes or more (the event is reset first); Disarm stops.
  // Arm is called when a wait begins.
  virtual void Arm(LONGLONG llSize) = 0;
  virtual void Disarm() = 0;
  // Called when the event ended a pass of the wait and the file is still short (the size is
  // checked again after it): a notifier whose event reports any change (not only the armed
  // size) sets it up for the next change here.
  virtual void Rearm() {}
  // Called after each size check of a wait with the size seen (-1: unknown) and whether the event
  // (not the poll) led to it; PollMilliseconds may follow it.
  virtual void Checked(LONGLONG llSeen, bool bNotified) {}

  // An auto-reset event set when a handle that had the file open for writing was closed, seen
  // while armed (closes while disarmed are reported at the next arming); NULL when the platform
  // reports no closes. Never reset by Arm, so a close seen at the end of one wait wakes the next.
  virtual HANDLE ClosedEvent() const { return nullptr; }
  // The file's size as the safety poll reads it, into *pllSize: true where the handle's size may
  // be stale (a network file system's cached attributes) and the notifier asked the file system
  // itself; false: the caller reads the handle's size.
  virtual bool FreshSize(LONGLONG* /*pllSize*/) const { return false; }
};

// The pace of a wait's own size checks beside change notifications that may come late (on
// Windows an append is reported when the cache writes it back, under Wine after about half a
// millisecond): the checks and the notifications together see an append sooner than either
// alone. Every SHORT_MILLISECONDS while the file grows; once the checks have seen no growth for
// QUIET_MILLISECONDS, backing off (doubling) up to IDLE_MILLISECONDS, or up to
// BACKSTOP_MILLISECONDS while notifications are trusted: from growth a notification reported
// before a check found it, until checks find growth first MISSES_TO_DISTRUST times in a row.
// Where notifications report every append at once (Wine's, through inotify), the short checks
// only cost: once LEADS_TO_RELY growths in a row were reported by a notification before a check
// found them, the checks stay at the backstop while the file grows too, until a check finds
// growth first. A new wait's first check only sets the size to compare with.
class CPollPacer {
 public:
  static constexpr DWORD SHORT_MILLISECONDS = 1;
  static constexpr DWORD QUIET_MILLISECONDS = 50;
  static constexpr DWORD IDLE_MILLISECONDS = 16;
  static constexpr DWORD BACKSTOP_MILLISECONDS = 100;
  static constexpr int MISSES_TO_DISTRUST = 4;
  static constexpr int LEADS_TO_RELY = 8;

  // A wait begins.
  void Begin() { m_bBaseline = true; }
  // A size check of the wait: the size seen (-1: unknown) and whether a notification led to it.
  void Checked(LONGLONG llSeen, bool bNotified);
  DWORD PollMilliseconds() const { return m_dwPoll; }
  bool TrustsNotifications() const { return m_bTrusted; }
  bool ReliesOnNotifications() const { return m_cLeads >= LEADS_TO_RELY; }

 private:
  DWORD m_dwPoll = SHORT_MILLISECONDS;
  DWORD m_dwQuiet = 0;  // milliseconds of checks without growth
  bool m_bTrusted = false;
  int m_cMisses = 0;  // growth found by checks first, in a row
  int m_cLeads = 0;   // growth reported by notifications first, in a row (capped)
  bool m_bBaseline = true;
  LONGLONG m_llSeen = -1;
};

// The wait. Used by one thread at a time (the reader's).
class CGrowthWatch {
 public:
  enum class WaitEnd { Handle, Grown, NoWriter, TimedOut };
  // A size no file reaches: the wanted size of a wait that does not watch growth.
  static constexpr LONGLONG NO_GROWTH = 0x7FFFFFFFFFFFFFFFLL;

  CGrowthWatch() = default;
  ~CGrowthWatch() { End(); }
  CGrowthWatch(const CGrowthWatch&) = delete;
  CGrowthWatch& operator=(const CGrowthWatch&) = delete;

  // Starts watching the open file hFile (not owned; it stays open until End), named by pszPath
  // (NULL: polled, and no writer can be seen); with bWriters the waits also watch for the last
  // writer's close. A watch begun before is ended first.
  void Begin(HANDLE hFile, LPCWSTR pszPath, bool bWriters = false);
  // Ends the watch and the notifier's and the writer check's threads, if any. Idempotent.
  void End();
  bool IsWatching() const { return m_hFile != nullptr; }
  bool IsNotified() const { return m_pNotifier && m_pNotifier->IsNotified(); }
  // True while the waits watch writers on a file whose writers the platform can see.
  bool SeesWriters() const { return m_pWriterCheck && m_pWriterCheck->SeesWriters(); }

  // Waits until one of the cWait (at most 3) handles is set (Handle, its index in *piHandle;
  // the lowest index wins, and a set handle wins over growth), the file is at least llSize bytes
  // long (Grown, the size seen in *pllSize; NO_GROWTH: not watched), watching writers, no handle
  // has the file open for writing (NoWriter: checked at the first wait of the watch, after each
  // reported close, and at the check's poll period where closes are not reported), or
  // dwMilliseconds have passed (TimedOut). Growth wins over NoWriter. Without Begin it only
  // waits on the handles. piHandle and pllSize may be NULL.
  WaitEnd Wait(const HANDLE* ahWait, DWORD cWait, LONGLONG llSize, DWORD dwMilliseconds,
               DWORD* piHandle, LONGLONG* pllSize);

  // Test seam: with true, waits ignore the notifier's events, as on a file system whose
  // notifications never fire (another client of a network share writing): growth is then found
  // by the safety poll only, and writers are checked at the check's poll period or when the
  // check's own thread finds none.
  static void IgnoreNotificationsForTesting(bool bIgnore);

 private:
  // The caller's handles a wait watches at most (the reader passes up to three: its wake event,
  // its own end-of-writing event and the slot's newest).
  static constexpr DWORD MAX_CALLER_HANDLES = 3;

  // What one wait watches: the caller's handles, then the notifier's growth event and the
  // event that reports a writer's close (the notifier's, or the writer check's own), where
  // there are such.
  struct WaitSet {
    HANDLE ahAll[MAX_CALLER_HANDLES + 2];
    DWORD cAll = 0;
    DWORD cCaller = 0;
    bool bGrowth = false;
    HANDLE hGrown = nullptr;
    DWORD iGrown = 0;
    bool bWriters = false;
    HANDLE hClosed = nullptr;
    DWORD iClosed = 0;
    DWORD dwWriterPoll = 0;  // INFINITE: checked only when a close is reported
    bool bArmNotifier = false;
    bool bArmWriterCheck = false;
  };

  // The steps of a wait: without a watch, a plain wait on the caller's handles; with one, the
  // set of handles, arming, the passes until one ends the wait, disarming.
  static WaitEnd WaitOnHandles(const HANDLE* ahWait, DWORD cWait, DWORD dwMilliseconds,
                               DWORD* piHandle);
  void Gather(const HANDLE* ahWait, DWORD cWait, LONGLONG llSize, WaitSet* pSet) const;
  void Arm(const WaitSet& set, LONGLONG llSize);
  void Disarm(const WaitSet& set);
  WaitEnd Watch(const WaitSet& set, LONGLONG llSize, ULONGLONG ullDeadline, DWORD* piHandle,
                LONGLONG* pllSize);
  // True when dwResult (of a wait on the set) is one of the caller's handles, its index then in
  // *piHandle (piHandle may be NULL).
  static bool CallerHandleIn(const WaitSet& set, DWORD dwResult, DWORD* piHandle);
  // What a pass found after its wait ended with dwResult: true when it ends the wait (Grown,
  // NoWriter, or TimedOut at the deadline), the end in *pEnd.
  bool Look(const WaitSet& set, DWORD dwResult, LONGLONG llSize, ULONGLONG ullDeadline,
            LONGLONG* pllSize, WaitEnd* pEnd);
  // One pass's wait of dwSlice ms on the set's handles; the WaitForMultipleObjects result.
  static DWORD WaitSlice(const WaitSet& set, DWORD dwSlice);
  // The size check of a pass (bNotified: the notifier's event led to it): true when the file
  // has reached llSize, its size then in *pllSize.
  bool CheckGrowth(bool bNotified, LONGLONG llSize, LONGLONG* pllSize);
  // How long the next pass may wait: until the deadline, the next size check or the next
  // polled writer check, whichever comes first (0 when one is due); ullNow is GetTickCount64().
  DWORD NextSlice(const WaitSet& set, ULONGLONG ullNow, ULONGLONG ullDeadline) const;

  // The file's size, or -1 when it cannot be had.
  LONGLONG FileSize() const;
  // True when the writer check is due and finds no writer; ullNow is GetTickCount64(). Polled
  // (dwBase, the check's PollMilliseconds, not INFINITE), it is due every dwBase ms for
  // WRITER_BRISK_MILLISECONDS after the last sign of writing (a wait's start, growth seen), since a
  // writer that has finished closes right after its last write; then the period doubles after each
  // check up to WRITER_IDLE_MILLISECONDS, so a file held open but quiet costs a check a second.
  bool WritersGone(ULONGLONG ullNow, DWORD dwBase);
  static constexpr DWORD WRITER_BRISK_MILLISECONDS = 100;
  static constexpr DWORD WRITER_IDLE_MILLISECONDS = 1000;

  HANDLE m_hFile = nullptr;
  std::unique_ptr<CGrowthNotifier> m_pNotifier;  // NULL without Begin, or when not created
  std::unique_ptr<CWriterCheck> m_pWriterCheck;  // NULL unless writers are watched
  bool m_bWriterCheckDue = true;     // a close was reported, or no check yet since Begin
  ULONGLONG m_ullWriterChecked = 0;  // GetTickCount64() of the last check
  ULONGLONG m_ullWriting = 0;        // and of the last sign of writing
  DWORD m_dwWriterPeriod = 0;        // the polled check's period now
  LONGLONG m_llSizeSeen = -1;        // the largest size a wait has seen
};
