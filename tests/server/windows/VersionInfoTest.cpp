// The version resources of ZelPushSource.dll and zelplay.exe, read back through the version API
// as Explorer and installers read them: the project's version in the fixed and the string part,
// the DLL's description equal to the one registration writes, and the project's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ServerTestUtil.h"
#include "ZelVersion.h"
#include "streams.h"

// Checks version data stored in the built files against the constants the project is compiled
// with. CVersionResource loads a file's version block once, and its queries look into that copy.
// ExpectProjectVersion holds the checks common to the DLL and the player; each test adds its own
// file type, description and file name. The DLL is located through the loaded module, and the
// player is expected in the same folder.
extern CFactoryTemplate g_Templates[];

namespace {

class CVersionResource {
 public:
  // Either failure leaves m_data empty, which is what IsValid tests. Callers check it before using
  // Fixed or String.
  explicit CVersionResource(const std::wstring& path) {
    DWORD dwHandle = 0;
    const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    if (cb == 0) return;
    m_data.resize(cb);
    if (!GetFileVersionInfoW(path.c_str(), 0, cb, m_data.data())) m_data.clear();
  }
  bool IsValid() const { return !m_data.empty(); }

  // The pointer refers into m_data, so it is valid only as long as this object. For the root block
  // the returned length is in bytes, hence the comparison with the structure's size.
  const VS_FIXEDFILEINFO* Fixed() {
    void* p = nullptr;
    UINT cb = 0;
    if (!VerQueryValueW(m_data.data(), L"\\", &p, &cb) || cb < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }
  // A value of the U.S. English, Unicode string table; empty when missing.
  std::wstring String(const wchar_t* pName) {
    // The table name joins two hexadecimal numbers: language 0409 and code page 04B0, which is
    // 1200.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + pName;
    void* p = nullptr;
    UINT cch = 0;
    if (!VerQueryValueW(m_data.data(), query.c_str(), &p, &cch) || cch == 0) return L"";
    return static_cast<const wchar_t*>(p);
  }

 private:
  std::vector<BYTE> m_data;
};

// Converts character by character, which is correct for plain ASCII text only.
std::wstring Widen(const char* p) { return std::wstring(p, p + strlen(p)); }

// Keeps the folder with its separator: in C:\t\ZelPushSource.dll the last one is at index 4, so 5
// characters remain. Without a separator, npos + 1 wraps to 0 and the bare file name results.
std::wstring BesideModule(const std::wstring& modulePath, const wchar_t* pFile) {
  return modulePath.substr(0, modulePath.find_last_of(L"\\/") + 1) + pFile;
}

void ExpectProjectVersion(CVersionResource* pResource, DWORD dwFileType) {
  const VS_FIXEDFILEINFO* pFixed = pResource->Fixed();
  ASSERT_NE(nullptr, pFixed);
  EXPECT_EQ(VS_FFI_SIGNATURE, pFixed->dwSignature);
  // MAKELONG takes the low word first. Version 1.2.3 gives 0x00010002 here and 0x00030000 below,
  // where the fourth number stays 0.
  const DWORD ms = MAKELONG(ZEL_VERSION_MINOR, ZEL_VERSION_MAJOR);
  const DWORD ls = MAKELONG(0, ZEL_VERSION_PATCH);
  EXPECT_EQ(ms, pFixed->dwFileVersionMS);
  EXPECT_EQ(ls, pFixed->dwFileVersionLS);
  EXPECT_EQ(ms, pFixed->dwProductVersionMS);
  EXPECT_EQ(ls, pFixed->dwProductVersionLS);
  EXPECT_EQ(dwFileType, pFixed->dwFileType);
  EXPECT_EQ(Widen(ZEL_VERSION_TEXT), pResource->String(L"FileVersion"));
  EXPECT_EQ(Widen(ZEL_VERSION_TEXT), pResource->String(L"ProductVersion"));
  EXPECT_EQ(L"ZelPushSource project", pResource->String(L"CompanyName"));
  EXPECT_EQ(L"ZelPushSource", pResource->String(L"ProductName"));
  EXPECT_EQ(L"Copyright (c) 2026 The ZelPushSource developers. MIT License.",
            pResource->String(L"LegalCopyright"));
}

TEST(VersionInfo, DllCarriesTheVersionAndTheRegisteredDescription) {
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  CVersionResource resource(pModule->path);
  ASSERT_TRUE(resource.IsValid()) << "no version resource, error " << GetLastError();
  ExpectProjectVersion(&resource, VFT_DLL);
  // g_Templates is the copy linked into the test program, so this compares the DLL's resource with
  // the template's name.
  EXPECT_EQ(std::wstring(g_Templates[0].m_Name), resource.String(L"FileDescription"));
  EXPECT_EQ(L"ZelPushSource.dll", resource.String(L"OriginalFilename"));
}

TEST(VersionInfo, ZelplayCarriesTheVersion) {
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  CVersionResource resource(BesideModule(pModule->path, L"zelplay.exe"));
  ASSERT_TRUE(resource.IsValid()) << "no version resource, error " << GetLastError();
  ExpectProjectVersion(&resource, VFT_APP);
  EXPECT_EQ(L"ZelPushSource example player", resource.String(L"FileDescription"));
  EXPECT_EQ(L"zelplay.exe", resource.String(L"OriginalFilename"));
}

}  // namespace
