// zelwriter (tests/tools) started by a follow test as a process of its own: the writer whose
// handles the filter has to see from outside. The executable is looked for beside the test's.
// Under Wine it is a Wine process too, whose handles wineserver knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZelPlatform.h"

class CWriterProcess {
 public:
  CWriterProcess() = default;
  // Kills a writer still running.
  ~CWriterProcess();
  CWriterProcess(const CWriterProcess&) = delete;
  CWriterProcess& operator=(const CWriterProcess&) = delete;

  // Starts zelwriter with the arguments; false when it cannot be started.
  bool Start(const std::vector<std::wstring>& args);
  // Waits up to dwMilliseconds for it to exit: its exit status, or -1 (still running, or never
  // started).
  int Wait(DWORD dwMilliseconds);
  // Ends it at once, as a crash would: the system closes its handles. Then waits for it.
  void Kill();

 private:
  // Per platform (posix/ and windows/ WriterProcess.cpp).
  bool Spawn(const std::wstring& program, const std::vector<std::wstring>& args);
  int WaitExit(DWORD dwMilliseconds);
  void Terminate();

  bool m_bRunning = false;
  intptr_t m_process = 0;  // the pid, or the process handle
};

// zelwriter's file name on this platform (per platform).
extern const wchar_t kWriterProgram[];
