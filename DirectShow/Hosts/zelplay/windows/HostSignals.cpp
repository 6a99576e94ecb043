// Windows side of the host signals: a console control handler (Ctrl-C and Ctrl-Break; it runs on
// a thread of its own) and the watch of another process through a handle that can be waited on.
#include "../HostSignals.h"

namespace {

BOOL WINAPI HandleConsoleControl(DWORD dwType) {
  if (dwType != CTRL_C_EVENT && dwType != CTRL_BREAK_EVENT) return FALSE;
  OnInterrupt();
  return TRUE;
}

}  // namespace

bool InstallInterruptHandler() { return SetConsoleCtrlHandler(&HandleConsoleControl, TRUE) != 0; }

CProcessWatch::~CProcessWatch() {
  if (m_pHandle) CloseHandle(static_cast<HANDLE>(m_pHandle));
}

bool CProcessWatch::Open(DWORD dwPid) {
  m_dwPid = dwPid;
  m_pHandle = OpenProcess(SYNCHRONIZE, FALSE, dwPid);
  m_bOpen = m_pHandle != nullptr;
  return m_bOpen;
}

bool CProcessWatch::HasExited() {
  return m_bOpen && WaitForSingleObject(static_cast<HANDLE>(m_pHandle), 0) == WAIT_OBJECT_0;
}
