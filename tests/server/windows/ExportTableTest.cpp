// The export directory of the loaded ZelPushSource.dll, read from its image: the module name,
// exactly six named exports with ordinals 1 to 6 in the order of their names, GetOwner under
// the decorated name that hosts built with the Microsoft compiler import, and each ordinal
// reaching the same code as its name. Windows only: a shared object has no export directory.
#include <gtest/gtest.h>

#include <cstring>

#include "../ServerTestUtil.h"

namespace {

TEST(ExportTable, NamesTheModuleAndHoldsExactlyTheSixExports) {
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  const BYTE* base = reinterpret_cast<const BYTE*>(pModule->hModule);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(IMAGE_DOS_SIGNATURE, dos->e_magic);
  // The headers of this program's own width: the 64-bit DLL for x64 hosts, the 32-bit for x86.
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  ASSERT_EQ(static_cast<DWORD>(IMAGE_NT_SIGNATURE), nt->Signature);
#ifdef _WIN64
  ASSERT_EQ(IMAGE_FILE_MACHINE_AMD64, nt->FileHeader.Machine);
#else
  ASSERT_EQ(IMAGE_FILE_MACHINE_I386, nt->FileHeader.Machine);
#endif
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(0u, dir.VirtualAddress);
  const IMAGE_EXPORT_DIRECTORY* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);

  EXPECT_STREQ("ZelPushSource.dll", reinterpret_cast<const char*>(base + exports->Name));
  EXPECT_EQ(1u, exports->Base);
  ASSERT_EQ(6u, exports->NumberOfFunctions);
  ASSERT_EQ(6u, exports->NumberOfNames);

  const struct {
    const char* name;
    WORD ordinal;
  } expected[] = {
      {servertest::kGetOwnerExport, 1}, {"DllCanUnloadNow", 2},
      {"DllGetClassObject", 3},         {"DllMain", 4},
      {"DllRegisterServer", 5},         {"DllUnregisterServer", 6},
  };
  const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const WORD* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(expected[i].name, reinterpret_cast<const char*>(base + names[i]));
    EXPECT_EQ(expected[i].ordinal, ordinals[i] + exports->Base);
    FARPROC byName = GetProcAddress(pModule->hModule, expected[i].name);
    EXPECT_NE(nullptr, byName);
    EXPECT_EQ(byName, GetProcAddress(pModule->hModule, MAKEINTRESOURCEA(expected[i].ordinal)));
  }
}

}  // namespace
