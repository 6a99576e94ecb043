// Noticing, while a reader waits for the writer, that the file has grown to a wanted size. The
// wait itself (CGrowthWatch::Wait) is the same everywhere: it watches the caller's events and
// checks the file's size whenever the platform's notifier (CGrowthNotifier, one implementation
// per platform) says the file changed, and at least every PollMilliseconds().
#pragma once

#include "ZelPlatform.h"

// One per watched file, made by the platform: on Linux an inotify watch served by a thread of
// its own or, when no watch can be set up, a 2 ms size poll by the waiting thread; on Windows a
// thread of its own that polls the size every 2 ms while armed. With a thread, the waiting
// thread still checks the size every 100 ms, as a backstop.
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
  virtual void Arm(LONGLONG llSize) = 0;
  virtual void Disarm() = 0;
};

// The wait. Used by one thread at a time (the reader's).
class CGrowthWatch {
 public:
  enum class WaitEnd { Handle, Grown, TimedOut };

  CGrowthWatch() : m_hFile(nullptr), m_pNotifier(nullptr) {}
  ~CGrowthWatch() { End(); }
  CGrowthWatch(const CGrowthWatch&) = delete;
  CGrowthWatch& operator=(const CGrowthWatch&) = delete;

  // Starts watching the open file hFile (not owned; it stays open until End), named by pszPath
  // (NULL: polled). A watch begun before is ended first.
  void Begin(HANDLE hFile, LPCWSTR pszPath);
  // Ends the watch and the notifier's thread, if any. Idempotent.
  void End();
  bool IsWatching() const { return m_hFile != nullptr; }
  bool IsNotified() const { return m_pNotifier && m_pNotifier->IsNotified(); }

  // Waits until one of the cWait (at most 3) handles is set (Handle, its index in *piHandle;
  // the lowest index wins, and a set handle wins over growth), the file is at least llSize bytes
  // long (Grown, the size seen in *pllSize), or dwMilliseconds have passed (TimedOut). Without
  // Begin it only waits on the handles. piHandle and pllSize may be NULL.
  WaitEnd Wait(const HANDLE* ahWait, DWORD cWait, LONGLONG llSize, DWORD dwMilliseconds,
               DWORD* piHandle, LONGLONG* pllSize);

 private:
  // The file's size, or -1 when it cannot be had.
  LONGLONG FileSize() const;

  HANDLE m_hFile;
  CGrowthNotifier* m_pNotifier;  // NULL without Begin, or when it could not be created
};
