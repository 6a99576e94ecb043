// Windows: a process that has exited reads as exited. (The console control handler is tested end
// to end by scripts/test-zelplay: under Wine a SIGINT to zelplay.exe arrives as the console's
// Ctrl-C; a test program here has no console to raise one on.)
#include <gtest/gtest.h>

#include <string>

#include "HostSignals.h"

namespace {

TEST(PlatformSignals, AnExitedProcessReadsAsExited) {
  WCHAR system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit 0";
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof(pi));
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CProcessWatch watch;
  EXPECT_TRUE(watch.Open(pi.dwProcessId));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(watch.HasExited());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
