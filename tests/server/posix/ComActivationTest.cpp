// Native in-process activation: CoCreateInstance for classes registered under
// CLSID\{clsid}\InprocServer32, what it answers for broken registrations, and when
// CoFreeUnusedLibraries lets a loaded server go (ZelLoadedServerCount shows it). Native only:
// on Windows activation is the system's.
#include <gtest/gtest.h>

#include <string>

#include "../ServerTestUtil.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "ZelPushSource.h"
#include "TestHResult.h"

namespace {

// {5C4B3A29-1807-4F6E-8D5C-4B3A29180701}: a class registered only by these tests.
const CLSID kBrokenClass = {
    0x5C4B3A29, 0x1807, 0x4F6E, {0x8D, 0x5C, 0x4B, 0x3A, 0x29, 0x18, 0x07, 0x01}};
// The cast is needed because HRESULT is signed and this code has the top (failure) bit set. The
// case table below expects it when a file loads as a module but lacks DllGetClassObject.
const HRESULT kErrorInDll = static_cast<HRESULT>(0x800401F9L);  // CO_E_ERRORINDLL

// Registers kBrokenClass; a null server path leaves out the InprocServer32 key.
void RegisterBroken(const wchar_t* pServerPath) {
  // A failed assertion here leaves only this helper. The calling test goes on to activate whatever
  // was registered up to that point.
  const std::wstring key = L"CLSID\\" + servertest::GuidText(kBrokenClass);
  HKEY hKey = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &hKey, nullptr));
  if (pServerPath != nullptr) {
    HKEY hServer = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(hKey, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &hServer, nullptr));
    const std::wstring path(pServerPath);
    // The size counts the terminating null, so an empty path still stores one WCHAR: the value
    // exists but is empty, a different case from the absent key.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hServer, nullptr, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(path.c_str()),
                                            static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(hServer);
  }
  RegCloseKey(hKey);
}

// Member order matters: the sandbox is built first and destroyed last, so COM starts and ends
// while the registry still points at the test's own file.
class ComActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    ASSERT_TRUE(m_dir.IsValid());
    // Starting from zero lets the tests compare against absolute counts instead of differences.
    ASSERT_EQ(0, ZelLoadedServerCount());
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so COM is still initialised here. A filter
    // that a test forgot to release would keep its server loaded and fail the check below.
    CoFreeUnusedLibraries();
    EXPECT_EQ(0, ZelLoadedServerCount());
  }

  servertest::RegistrySandbox m_sandbox;
  CComInit m_com;
  CTempFolder m_dir;
};

TEST_F(ComActivation, BrokenRegistrationsAreReported) {
  const std::wstring textFile = m_dir.File(L"not-a-module.so");
  ASSERT_TRUE(WriteFileBytes(textFile, "text", 4));
  const std::wstring missing = m_dir.File(L"missing.so");
  // The paths are borrowed from textFile and missing, so both strings must outlive the table.
  const struct {
    const char* label;
    bool bRegister;
    const wchar_t* pServerPath;
    HRESULT hr;
  } cases[] = {
      {"not registered", false, nullptr, REGDB_E_CLASSNOTREG},
      {"no InprocServer32 key", true, nullptr, REGDB_E_CLASSNOTREG},
      {"an empty server path", true, L"", REGDB_E_CLASSNOTREG},
      {"a missing file", true, missing.c_str(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a file that is no module", true, textFile.c_str(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a module without DllGetClassObject", true, L"libm.so.6", kErrorInDll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous case registered. The result is ignored because the first case has
    // nothing to delete.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + servertest::GuidText(kBrokenClass)).c_str());
    if (c.bRegister) RegisterBroken(c.pServerPath);
    // A non-null start value makes the null check below prove that a failed activation clears the
    // output pointer.
    void* pv = reinterpret_cast<void*>(static_cast<uintptr_t>(0xBAADF00D));
    EXPECT_HR(c.hr,
              CoCreateInstance(kBrokenClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(0, ZelLoadedServerCount());
  }
}

// LoadServerModule keeps its own hold on the module, which the count leaves out. That is why the
// count can reach 0 while pfnUnregisterServer is still callable at the end.
TEST_F(ComActivation, AServerStaysLoadedUntilItAgreesToGo) {
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  ASSERT_HR(S_OK, pModule->pfnRegisterServer());
  IBaseFilter* pFirst = nullptr;
  IBaseFilter* pSecond = nullptr;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(&pFirst)));
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(&pSecond)));
  EXPECT_EQ(1, ZelLoadedServerCount()) << "loaded once for both";
  CoFreeUnusedLibraries();
  EXPECT_EQ(1, ZelLoadedServerCount());
  pFirst->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(1, ZelLoadedServerCount()) << "one filter is still alive";
  pSecond->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(0, ZelLoadedServerCount());

  EXPECT_HR(S_OK, pModule->pfnUnregisterServer());
}

}  // namespace
