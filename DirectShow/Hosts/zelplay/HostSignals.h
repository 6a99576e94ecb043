// What ends a host program's playback from outside: the user's interrupt (Ctrl-C: SIGINT, or the
// console's Ctrl-C / Ctrl-Break on Windows) and the exit of another process (zelplay --pid). One
// place for the interrupt rule of every mode: the first interrupt asks for a graceful end, which
// the playback's event loop sees within its 100 ms pass (it then ends the stream and prints the
// summary); a second one ends the process at once with exit status 130. Interrupts that come
// less than 100 ms after the first are that same one delivered again (timeout -s INT signals the
// process and then its group, a group kill reaches it through each of its groups): no person
// presses Ctrl-C twice that fast. HostSignals.cpp holds the portable part; posix/ and
// windows/HostSignals.cpp install the handler and watch processes.
#pragma once

#include "ZelPlatform.h"

// The exit status after an interrupt (128 + SIGINT), graceful or not.
constexpr int kInterruptedExitStatus = 130;
// Interrupts less than this long after the first count as the first.
constexpr ULONGLONG kInterruptRepeatMs = 100;

// Installs the interrupt handler for the process (idempotent); false when it cannot.
bool InstallInterruptHandler();
// True once the first interrupt has come.
bool InterruptRequested();
// What the handler does for one interrupt: the first sets the request, a later one ends the
// process at once unless it came within kInterruptRepeatMs of the first. Async-signal-safe (the
// clock is the monotonic one). Tests and the handlers call it.
void OnInterrupt();
// The clock OnInterrupt reads, in milliseconds: GetTickCount64 unless a test puts its own in
// (NULL puts GetTickCount64 back). The function must be async-signal-safe.
void SetInterruptClock(ULONGLONG (*pfnNowMs)());

// Another process, watched for its exit.
class CProcessWatch {
 public:
  CProcessWatch() = default;
  ~CProcessWatch();
  CProcessWatch(const CProcessWatch&) = delete;
  CProcessWatch& operator=(const CProcessWatch&) = delete;

  // Starts watching process dwPid; false when no such process can be watched.
  bool Open(DWORD dwPid);
  bool IsOpen() const { return m_bOpen; }
  // True once the process has exited (false when not open).
  bool HasExited();

 private:
  bool m_bOpen = false;
  DWORD m_dwPid = 0;
  void* m_pHandle = nullptr;  // the process handle on Windows
};
