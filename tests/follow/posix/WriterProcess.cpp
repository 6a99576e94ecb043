// Linux side of the writer process: posix_spawn, waitpid, SIGKILL.
#include "../WriterProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Runs the child with this process's environment and collects its exit status. Spawn stores the
// pid that WaitExit polls and Terminate kills; once either has reaped the child, that pid must not
// be used again.
extern char** environ;

const wchar_t kWriterProgram[] = L"zelwriter";

namespace {

std::string Utf8(const std::wstring& s) {
  const int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return std::string();
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], cb, nullptr, nullptr);
  // The count includes the terminator: "abc" gives 4, cut to 3.
  out.resize(static_cast<size_t>(cb - 1));
  return out;
}

}  // namespace

bool CWriterProcess::Spawn(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::vector<std::string> utf8{Utf8(program)};
  for (const std::wstring& a : args) utf8.push_back(Utf8(a));
  std::vector<char*> argv;
  // Pointers are taken only once utf8 is complete, since growing it could move the strings.
  for (std::string& a : utf8) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  m_process = static_cast<intptr_t>(pid);
  return true;
}

int CWriterProcess::WaitExit(DWORD dwMilliseconds) {
  const ULONGLONG ullEnd = GetTickCount64() + dwMilliseconds;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(static_cast<pid_t>(m_process), &status, WNOHANG);
    if (done == static_cast<pid_t>(m_process)) {
      // Death by signal stays non-negative, so it counts as an exit: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || GetTickCount64() >= ullEnd) return -1;
    Sleep(5);
  }
}

void CWriterProcess::Terminate() {
  kill(static_cast<pid_t>(m_process), SIGKILL);
  int status = 0;
  // Blocks until the child is gone, leaving no zombie.
  waitpid(static_cast<pid_t>(m_process), &status, 0);
}
