// The portable part of the writer process: where zelwriter is, and its running state.
#include "WriterProcess.h"

// Tracks whether a child process is still owed a wait or a kill, leaving the system calls to
// Spawn, WaitExit and Terminate.
CWriterProcess::~CWriterProcess() {
  if (m_bRunning) Kill();
}

bool CWriterProcess::Start(const std::vector<std::wstring>& args) {
  std::vector<WCHAR> self(32768);
  const DWORD cch = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (cch == 0 || cch >= self.size()) return false;
  std::wstring program(self.data(), cch);
  // Without a separator npos + 1 wraps to 0, leaving the bare program name.
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + kWriterProgram;
  m_bRunning = Spawn(program, args);
  return m_bRunning;
}

int CWriterProcess::Wait(DWORD dwMilliseconds) {
  if (!m_bRunning) return -1;
  const int status = WaitExit(dwMilliseconds);
  // After a time-out the flag stays set, so the destructor still kills.
  if (status >= 0) m_bRunning = false;
  return status;
}

void CWriterProcess::Kill() {
  if (!m_bRunning) return;
  Terminate();
  m_bRunning = false;
}
