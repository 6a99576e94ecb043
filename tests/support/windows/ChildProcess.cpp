// Windows tests' child processes.
#include "windows/ChildProcess.h"

// Starts a process from its own copy of the command line and hands back the process handle alone.
HANDLE StartChildProcess(const std::wstring& commandLine, DWORD* pdwProcessId) {
  std::wstring command = commandLine;  // CreateProcessW may write into it
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof(pi));
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return nullptr;
  }
  // Closing the thread handle does not stop the thread.
  CloseHandle(pi.hThread);
  if (pdwProcessId) *pdwProcessId = pi.dwProcessId;
  return pi.hProcess;
}
