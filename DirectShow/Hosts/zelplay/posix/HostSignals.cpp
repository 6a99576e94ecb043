// Linux side of the host signals: a SIGINT handler (sigaction, restarting interrupted calls) and
// the watch of another process by kill(pid, 0).
#include "../HostSignals.h"

#include <errno.h>
#include <signal.h>

namespace {

void HandleSigint(int) {
  const int saved = errno;
  OnInterrupt();
  errno = saved;
}

}  // namespace

bool InstallInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = &HandleSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0;
}

CProcessWatch::~CProcessWatch() = default;

bool CProcessWatch::Open(DWORD dwPid) {
  m_bOpen = dwPid > 0 && (kill(static_cast<pid_t>(dwPid), 0) == 0 || errno == EPERM);
  m_dwPid = dwPid;
  return m_bOpen;
}

bool CProcessWatch::HasExited() {
  // A process of another user answers EPERM while it lives. (A zombie still counts as alive
  // until its parent reaps it, as for tail --pid.)
  return m_bOpen && kill(static_cast<pid_t>(m_dwPid), 0) != 0 && errno == ESRCH;
}
