// Windows side of the writer process: CreateProcessW, the process handle, TerminateProcess.
#include "../WriterProcess.h"

const wchar_t kWriterProgram[] = L"zelwriter.exe";

bool CWriterProcess::Spawn(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring command = L"\"" + program + L"\"";
  for (const std::wstring& a : args) command += L" \"" + a + L"\"";
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof(pi));
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  m_process = reinterpret_cast<intptr_t>(pi.hProcess);
  return true;
}

int CWriterProcess::WaitExit(DWORD dwMilliseconds) {
  const HANDLE hProcess = reinterpret_cast<HANDLE>(m_process);
  DWORD code = 0;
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
  WaitForSingleObject(hProcess, INFINITE);
  CloseHandle(hProcess);
}
