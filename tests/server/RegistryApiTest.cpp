// The Reg* functions that registration and activation use, under a scratch key of
// HKEY_CLASSES_ROOT: the same expectations hold for the Windows registry (under Wine) and for the
// native stand-in, which is how the stand-in is shown to behave like the real one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Owners.h"
#include "ServerTestUtil.h"

namespace {

// Each test works below a root key of its own, and the helpers take paths relative to it. Tests
// therefore cannot see each other's keys, and enumeration at the root shows just what the test
// created.
class RegistryApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process identifier separates parallel runs and the counter separates tests within one
    // run: the first test of process 1234 uses ZelRegistryTest-1234-1.
    m_root = "ZelRegistryTest-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(++s_counter);
    // Process identifiers are reused, so an aborted run may have left this very name behind. The
    // result is ignored because normally there is nothing to delete.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, m_root.c_str());
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, m_root.c_str());
    // An empty subpath names the root itself, so this checks that the whole tree has gone.
    EXPECT_FALSE(Exists(""));
  }

  // An empty subpath gives the root without a trailing backslash; "Alpha" gives the root, a
  // backslash and Alpha.
  std::string Path(const std::string& sub) const {
    return sub.empty() ? m_root : m_root + "\\" + sub;
  }
  // The status is returned unchecked so that tests can compare exact codes. The default access
  // allows both reading and writing through the handle.
  LONG Create(const std::string& sub, CScopedKey* pKey, DWORD* pDisposition = nullptr,
              REGSAM sam = KEY_ALL_ACCESS) {
    return RegCreateKeyExA(HKEY_CLASSES_ROOT, Path(sub).c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, sam, nullptr, pKey->Receive(), pDisposition);
  }
  LONG Open(const std::string& sub, CScopedKey* pKey, REGSAM sam = KEY_READ) {
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, Path(sub).c_str(), 0, sam, pKey->Receive());
  }
  // Any failure to open counts as absent, not just ERROR_FILE_NOT_FOUND. The local owner keeps the
  // probe's handle from outliving the call.
  bool Exists(const std::string& sub) {
    CScopedKey key;
    return Open(sub, &key) == ERROR_SUCCESS;
  }

  // Static because GoogleTest builds a new fixture object for each test; an ordinary member would
  // start again at zero and give every test the same root.
  static int s_counter;
  servertest::RegistrySandbox m_sandbox;
  std::string m_root;
};

int RegistryApi::s_counter = 0;

TEST_F(RegistryApi, CreateMakesTheMissingParentsAndReportsWhatItDid) {
  CScopedKey key;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, Create("Alpha\\Beta", &key, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  // Only Alpha\Beta was asked for, so finding Alpha shows that the missing parent was made on the
  // way.
  EXPECT_TRUE(Exists("Alpha"));
  // The other spelling must lead to the existing key. A case-sensitive lookup would report
  // REG_CREATED_NEW_KEY here.
  ASSERT_EQ(ERROR_SUCCESS, Create("alpha\\BETA", &key, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  CScopedKey missing;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open("Alpha\\Gamma", &missing));
  // A failed open must not leave a handle in the owner.
  EXPECT_EQ(nullptr, missing.Get());
}

TEST_F(RegistryApi, NamesIgnoreCaseButKeepTheirSpelling) {
  CScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Create("MixedCase", &key));
  // The size is in bytes and counts the terminator: one for the letter and one for the zero.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), "ValueName", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>("x"), 2));
  CScopedKey reopened;
  ASSERT_EQ(ERROR_SUCCESS, Open("MIXEDCASE", &reopened));
  char data[8] = {};
  DWORD cb = sizeof(data);
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(reopened.Get(), "valuename", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(data), &cb));
  CScopedKey parent;
  ASSERT_EQ(ERROR_SUCCESS, Open("", &parent));
  char name[64];
  // On entry the count is the buffer size including room for the terminator; on return it is the
  // length without it, which is 9 for MixedCase.
  DWORD cch = sizeof(name);
  // Index 0 is enough because this test made just one key below its own root.
  ASSERT_EQ(ERROR_SUCCESS,
            RegEnumKeyExA(parent.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("MixedCase", name);
  EXPECT_EQ(9u, cch);
}

TEST_F(RegistryApi, ValuesRoundTripWithTheDocumentedSizeRules) {
  CScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Create("Values", &key));
  const char text[] = "Both";
  // A null name writes the default value. sizeof(text) is 5, the four letters and the terminator.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), nullptr, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text), sizeof(text)));
  const DWORD number = 0x200000;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), "Merit", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&number), sizeof(number)));
  const BYTE blob[] = {0, 1, 2, 0, 0xFF};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), "Blob", 0, REG_BINARY, blob, sizeof(blob)));

  // Narrow text read back wide, with its terminator counted.
  DWORD type = REG_NONE;
  DWORD cb = 0;
  // With no data buffer the call succeeds and reports just type and size, which is how a caller
  // learns how much to allocate.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &cb));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(5 * sizeof(WCHAR), cb);
  WCHAR wide[8];
  cb = sizeof(wide);
  // An empty name and a null name both mean the default value.
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(key.Get(), L"", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &cb));
  EXPECT_EQ(0, wcscmp(L"Both", wide));

  // Three bytes cannot hold the five stored ones. The call must fail with ERROR_MORE_DATA and put
  // the needed size, 5, into cb, so that a caller can retry.
  char small[3];
  cb = sizeof(small);
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key.Get(), nullptr, nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(small), &cb));
  EXPECT_EQ(5u, cb);

  DWORD readNumber = 0;
  cb = sizeof(readNumber);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.Get(), "merit", nullptr, &type,
                                            reinterpret_cast<BYTE*>(&readNumber), &cb));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(number, readNumber);

  BYTE readBlob[16];
  cb = sizeof(readBlob);
  // cb goes in as the capacity, 16, and comes back as the stored length, 5. The zeros inside the
  // blob must survive, since binary data does not end at a zero byte.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.Get(), "Blob", nullptr, &type, readBlob, &cb));
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  ASSERT_EQ(sizeof(blob), cb);
  EXPECT_EQ(0, memcmp(blob, readBlob, sizeof(blob)));

  // Data and size may both be null when only the presence of a value is asked for.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExA(key.Get(), "Missing", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key.Get(), "Blob"));
  // A second delete tells an already missing value apart from a successful removal.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key.Get(), "Blob"));
}

// Access belongs to the handle, not to the key: the all-access handle from Create stays open while
// the narrower handles on the same key are refused.
TEST_F(RegistryApi, AKeyOpenedForReadingRefusesWrites) {
  CScopedKey created;
  ASSERT_EQ(ERROR_SUCCESS, Create("ReadOnly", &created));
  CScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Open("ReadOnly", &key, KEY_READ));
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegSetValueExA(key.Get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
  // KEY_SET_VALUE gives writing without reading, so the query below fails on the very value this
  // handle has just written.
  CScopedKey setOnly;
  ASSERT_EQ(ERROR_SUCCESS, Open("ReadOnly", &setOnly, KEY_SET_VALUE));
  EXPECT_EQ(ERROR_SUCCESS,
            RegSetValueExA(setOnly.Get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
  char data[4];
  DWORD cb = sizeof(data);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(setOnly.Get(), "v", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(data), &cb));
}

TEST_F(RegistryApi, DeletingAKeyWithSubkeysNeedsTheTreeFunction) {
  CScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Create("Tree\\Branch\\Leaf", &key));
  key.Reset();
  // Only failure is required, not a particular code. The check after it matters more: the refused
  // call must not have removed part of the tree.
  EXPECT_NE(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, Path("Tree").c_str()));
  EXPECT_TRUE(Exists("Tree\\Branch\\Leaf"));
  // Deleting a leaf leaves its parents in place, so Branch must still exist afterwards.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, Path("Tree\\Branch\\Leaf").c_str()));
  EXPECT_FALSE(Exists("Tree\\Branch\\Leaf"));
  EXPECT_TRUE(Exists("Tree\\Branch"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegDeleteKeyA(HKEY_CLASSES_ROOT, Path("Tree\\Branch\\Leaf").c_str()));

  // Branch survived the single delete, so this adds a leaf below it again and gives the tree
  // function three levels to remove.
  ASSERT_EQ(ERROR_SUCCESS, Create("Tree\\Branch\\Leaf", &key));
  key.Reset();
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CLASSES_ROOT, Path("Tree").c_str()));
  EXPECT_FALSE(Exists("Tree"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeA(HKEY_CLASSES_ROOT, Path("Tree").c_str()));
}

TEST_F(RegistryApi, DeleteTreeWithoutASubkeyEmptiesTheKey) {
  CScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Create("Box\\Inner", &key));
  // The same owner now takes a handle to Box itself, which the value and the tree delete below
  // need.
  ASSERT_EQ(ERROR_SUCCESS, Create("Box", &key));
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key.Get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
  // With a null subkey the handle's own key is the target: its subkeys and values go, but the key
  // stays and the handle remains usable for the query below.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(key.Get(), nullptr));
  EXPECT_TRUE(Exists("Box"));
  EXPECT_FALSE(Exists("Box\\Inner"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExA(key.Get(), "v", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryApi, EnumerationEndsAndReportsShortBuffers) {
  CScopedKey key;
  // The longer name is created first, yet B is expected at index 0, so the test also fixes that
  // enumeration goes by name and not by creation.
  ASSERT_EQ(ERROR_SUCCESS, Create("List\\LongerName", &key));
  ASSERT_EQ(ERROR_SUCCESS, Create("List\\B", &key));
  CScopedKey list;
  ASSERT_EQ(ERROR_SUCCESS, Open("List", &list));
  // Four characters hold B and its terminator, but not LongerName, which needs eleven.
  char name[4];
  DWORD cch = sizeof(name);
  ASSERT_EQ(ERROR_SUCCESS,
            RegEnumKeyExA(list.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("B", name);
  // The previous call replaced the capacity with the length of the name, 1, so it has to be set
  // again before each call.
  cch = sizeof(name);
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumKeyExA(list.Get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
  cch = sizeof(name);
  // The list has two subkeys, at indexes 0 and 1, so index 2 is the first one past the end.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS,
            RegEnumKeyExA(list.Get(), 2, name, &cch, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryApi, AHandleOutlivesItsDeletedKeyButCannotWrite) {
  CScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Create("Doomed", &key));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, Path("Doomed").c_str()));
  EXPECT_EQ(ERROR_KEY_DELETED,
            RegSetValueExA(key.Get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
  // The refused write must not have brought the key back.
  EXPECT_FALSE(Exists("Doomed"));
}

}  // namespace
