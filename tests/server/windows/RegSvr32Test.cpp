// The system's regsvr32 registers and unregisters the DLL in a process of its own; this process
// then reads the COM server keys and asks the filter mapper for the filter. Windows only: it is
// the system tool and the system registry that are under test. The registry is left as found.
#include <gtest/gtest.h>

#include <algorithm>

#include "../ServerTestUtil.h"
#include "TestGraph.h"
#include "windows/ChildProcess.h"
#include "ZelPushSource.h"
#include "TestHResult.h"

namespace {

const DWORD kProcessWait = 60000;

// Runs regsvr32 with the arguments and the module's path; its exit code, or -1 when it could
// not be run or did not finish.
long RunRegSvr32(const std::wstring& options, const std::wstring& modulePath) {
  WCHAR system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return -1;
  std::wstring command =
      L"\"" + std::wstring(system) + L"\\regsvr32.exe\" " + options + L" \"" + modulePath + L"\"";
  const HANDLE hProcess = StartChildProcess(command);
  if (!hProcess) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(hProcess, kProcessWait) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(hProcess, &code)) {
    code = static_cast<DWORD>(-1);
  }
  CloseHandle(hProcess);
  return static_cast<long>(code);
}

bool MapperFindsTheFilter() {
  std::vector<std::wstring> names;
  if (FAILED(servertest::MatchingFilterNames(MEDIATYPE_Video, MERIT_DO_NOT_USE, FALSE, &names))) {
    return false;
  }
  const std::wstring clsid = servertest::GuidText(CLSID_ZelPushSource);
  return std::any_of(names.begin(), names.end(), [&](const std::wstring& name) {
    return name.size() >= clsid.size() &&
           _wcsicmp(name.c_str() + name.size() - clsid.size(), clsid.c_str()) == 0;
  });
}

TEST(RegSvr32, RegistersAndUnregistersTheDll) {
  CComInit com;
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  ASSERT_HR(S_OK, pModule->pfnUnregisterServer());

  ASSERT_EQ(0, RunRegSvr32(L"/s", pModule->path));
  std::wstring text;
  EXPECT_TRUE(servertest::ReadString(servertest::ServerKey(), nullptr, &text));
  EXPECT_EQ(L"Audio and Video source filter for media file player", text);
  EXPECT_TRUE(
      servertest::ReadString(servertest::ServerKey() + L"\\InprocServer32", nullptr, &text));
  EXPECT_TRUE(servertest::SamePath(pModule->path, text));
  EXPECT_TRUE(servertest::ReadString(servertest::ServerKey() + L"\\InprocServer32",
                                     L"ThreadingModel", &text));
  EXPECT_EQ(L"Both", text);
  EXPECT_TRUE(servertest::ReadString(servertest::MapperRecordKey(), L"FriendlyName", &text));
  EXPECT_EQ(L"zelPushSource", text);
  EXPECT_TRUE(MapperFindsTheFilter());

  const long unregistered = RunRegSvr32(L"/s /u", pModule->path);
  if (unregistered != 0) pModule->pfnUnregisterServer();
  ASSERT_EQ(0, unregistered);
  EXPECT_FALSE(servertest::KeyExists(servertest::ServerKey()));
  EXPECT_FALSE(servertest::KeyExists(servertest::MapperRecordKey()));
  EXPECT_FALSE(MapperFindsTheFilter());
}

}  // namespace
