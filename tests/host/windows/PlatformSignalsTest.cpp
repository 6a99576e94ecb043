// Windows: a process that has exited reads as exited. (The console control handler is tested end
// to end by scripts/test-zelplay: under Wine a SIGINT to zelplay.exe arrives as the console's
// Ctrl-C; a test program here has no console to raise one on.)
#include <gtest/gtest.h>

#include <string>

#include "HostSignals.h"
#include "windows/ChildProcess.h"

namespace {

TEST(PlatformSignals, AnExitedProcessReadsAsExited) {
  WCHAR system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  DWORD dwPid = 0;
  const HANDLE hProcess =
      StartChildProcess(L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit 0", &dwPid);
  ASSERT_NE(hProcess, nullptr);
  CProcessWatch watch;
  EXPECT_TRUE(watch.Open(dwPid));
  ASSERT_EQ(WaitForSingleObject(hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(watch.HasExited());
  CloseHandle(hProcess);
}

}  // namespace
