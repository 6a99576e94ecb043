// Windows side of the writer process: a child process, its handle, TerminateProcess.
#include "../WriterProcess.h"
#include "windows/ChildProcess.h"

// Starts the writer as a child process and keeps its handle in m_process as an integer until
// Terminate, or a WaitExit that gets the exit code, closes it; neither may be called again after
// that.
const wchar_t kWriterProgram[] = L"zelwriter.exe";

bool CWriterProcess::Spawn(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring command = L"\"" + program + L"\"";
  for (const std::wstring& a : args) command += L" \"" + a + L"\"";
  const HANDLE hProcess = StartChildProcess(command);
  m_process = reinterpret_cast<intptr_t>(hProcess);
  return hProcess != nullptr;
}

int CWriterProcess::WaitExit(DWORD dwMilliseconds) {
  const HANDLE hProcess = reinterpret_cast<HANDLE>(m_process);
  DWORD code = 0;
  // On a timeout the handle stays open, so the caller can still wait again or call Terminate.
  if (WaitForSingleObject(hProcess, dwMilliseconds) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(hProcess, &code)) {
    return -1;
  }
  CloseHandle(hProcess);
  return static_cast<int>(code);
}

void CWriterProcess::Terminate() {
  const HANDLE hProcess = reinterpret_cast<HANDLE>(m_process);
  TerminateProcess(hProcess, 137);
  // TerminateProcess only requests the end, so this wait makes sure the process is gone on return.
  WaitForSingleObject(hProcess, INFINITE);
  CloseHandle(hProcess);
}
