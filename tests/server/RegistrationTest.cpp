// DllRegisterServer / DllUnregisterServer of the built module against the registry and filter
// mapper of the platform (Wine's under Wine, the native stand-ins natively): the COM server keys,
// the mapper's record and what EnumMatchingFilters makes of it, activation by class identifier
// once registered, registering twice, and unregistering when there is nothing to remove.
#include <gtest/gtest.h>

#include <algorithm>

#include "ServerTestUtil.h"
#include "TestGraph.h"
#include "ZelPushSource.h"
#include "TestHResult.h"

namespace {

using servertest::GuidText;
using servertest::KeyExists;
using servertest::MapperRecordKey;
using servertest::ReadString;
using servertest::ServerKey;

// The display name of the filter's moniker in the default category.
std::wstring MonikerName() {
  // MapperRecordKey joins the same two identifiers, category then filter class, so the name
  // follows the place of the record in the registry. A record kept under another instance name
  // would not match here.
  return L"@device:sw:" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\" +
         GuidText(CLSID_ZelPushSource);
}

// Counting, instead of stopping at the first match, lets a test tell a single record from a
// duplicate. The list may also hold other filters of the machine, so its size alone proves
// nothing.
int CountMatches(const std::vector<std::wstring>& names) {
  return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::wstring& n) {
    // The hexadecimal digits of the identifiers may be spelled in either case, so case must not
    // decide the match.
    return _wcsicmp(n.c_str(), MonikerName().c_str()) == 0;
  }));
}

// Every test starts and ends unregistered. The members are destroyed in reverse order, so m_com
// goes before m_registry and the sandbox outlasts the use of COM.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_pModule = servertest::LoadServerModule(&error);
    ASSERT_NE(m_pModule, nullptr) << error;
    // SUCCEEDED is used here because a thread that already has COM running reports S_FALSE, which
    // serves the tests as well as S_OK.
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    // A run that died half-way may have left the filter registered (Windows registry).
    ASSERT_HR(S_OK, m_pModule->pfnUnregisterServer());
    ASSERT_FALSE(KeyExists(ServerKey()));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp. Without a module there is
    // nothing to unregister and no function to call.
    if (m_pModule == nullptr) return;
    // This runs whether or not the test has unregistered already, so it relies on unregistering
    // being repeatable.
    EXPECT_HR(S_OK, m_pModule->pfnUnregisterServer());
    EXPECT_FALSE(KeyExists(ServerKey()));
    EXPECT_FALSE(KeyExists(MapperRecordKey()));
    // COM may still hold the module it loaded for an activation. The call asks it to let go of
    // idle servers; the module stays callable below because LoadOnce holds a library reference of
    // its own.
    CoFreeUnusedLibraries();
    EXPECT_HR(S_OK, m_pModule->pfnCanUnloadNow());
  }

  servertest::RegistrySandbox m_registry;
  CComInit m_com;
  const servertest::ServerModule* m_pModule = nullptr;
};

TEST_F(Registration, RegisterWritesTheComServerEntries) {
  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  std::wstring text;
  // A null value name reads the default value of the key, which holds the display name of the
  // class.
  ASSERT_TRUE(ReadString(ServerKey(), nullptr, &text));
  EXPECT_EQ(L"Audio and Video source filter for media file player", text);
  ASSERT_TRUE(ReadString(ServerKey() + L"\\InprocServer32", nullptr, &text));
  EXPECT_TRUE(servertest::SamePath(m_pModule->path, text))
      << "registered path differs from the module's own";
  ASSERT_TRUE(ReadString(ServerKey() + L"\\InprocServer32", L"ThreadingModel", &text));
  EXPECT_EQ(L"Both", text);
  // Comparing the whole list, not just looking for the one name, makes any extra subkey fail the
  // test.
  EXPECT_EQ(std::vector<std::wstring>{L"InprocServer32"}, servertest::SubKeys(ServerKey()));
}

// The record is checked twice: as raw registry values, then through the mapper's own matching,
// which has to decode what was stored.
TEST_F(Registration, RegisterRecordsTheFilterWithTheMapper) {
  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  std::wstring text;
  ASSERT_TRUE(ReadString(MapperRecordKey(), L"FriendlyName", &text));
  EXPECT_EQ(L"zelPushSource", text);
  ASSERT_TRUE(ReadString(MapperRecordKey(), L"CLSID", &text));
  EXPECT_EQ(0, _wcsicmp(GuidText(CLSID_ZelPushSource).c_str(), text.c_str()));

  // The record holds the merit (MERIT_DO_NOT_USE), one output pin and the two type pairs; the
  // pin's run-time type (MEDIATYPE_Stream) is not among them.
  const struct {
    const char* label;
    const GUID* outputType;
    // A lower bound, not an exact value: 0 and MERIT_DO_NOT_USE both find the filter, while
    // MERIT_DO_NOT_USE + 1 leaves it out.
    DWORD dwMerit;
    // TRUE asks for filters with an input pin. The video row that otherwise matches then finds
    // nothing, because the filter has only an output.
    BOOL bInputNeeded;
    int found;
  } cases[] = {
      {"video output", &MEDIATYPE_Video, MERIT_DO_NOT_USE, FALSE, 1},
      {"audio output", &MEDIATYPE_Audio, MERIT_DO_NOT_USE, FALSE, 1},
      {"any output type, any merit", &GUID_NULL, 0, FALSE, 1},
      {"stream output", &MEDIATYPE_Stream, MERIT_DO_NOT_USE, FALSE, 0},
      {"merit above MERIT_DO_NOT_USE", &MEDIATYPE_Video, MERIT_DO_NOT_USE + 1, FALSE, 0},
      {"an input pin needed", &MEDIATYPE_Video, MERIT_DO_NOT_USE, TRUE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::wstring> names;
    // A search that does not find the filter must still return S_OK, so the rows that expect 0
    // check the list and not an error code.
    ASSERT_HR(S_OK,
              servertest::MatchingFilterNames(*c.outputType, c.dwMerit, c.bInputNeeded, &names));
    EXPECT_EQ(c.found, CountMatches(names));
  }
}

TEST_F(Registration, TheMappersMonikerCreatesTheFilter) {
  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  IFilterMapper2* pMapper = nullptr;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFilterMapper2, reinterpret_cast<void**>(&pMapper)));
  // Types are passed as pairs of major type and subtype. The two entries make one pair, hence the
  // count of 1 in the call, and GUID_NULL as subtype accepts any subtype.
  const GUID types[2] = {MEDIATYPE_Video, GUID_NULL};
  IEnumMoniker* pEnum = nullptr;
  ASSERT_HR(S_OK, pMapper->EnumMatchingFilters(&pEnum, 0, FALSE, MERIT_DO_NOT_USE, FALSE, 0,
                                               nullptr, nullptr, nullptr, FALSE, TRUE, 1, types,
                                               nullptr, nullptr));
  // The enumerator holds what it needs by itself, so the mapper can go before the loop starts.
  pMapper->Release();
  IBaseFilter* pFilter = nullptr;
  IMoniker* pMoniker = nullptr;
  ULONG fetched = 0;
  // The loop stops at the first moniker that yields a filter, or when Next no longer returns S_OK
  // at the end of the list.
  while (pFilter == nullptr && pEnum->Next(1, &pMoniker, &fetched) == S_OK) {
    LPOLESTR pszName = nullptr;
    if (SUCCEEDED(pMoniker->GetDisplayName(nullptr, nullptr, &pszName)) &&
        _wcsicmp(pszName, MonikerName().c_str()) == 0) {
      EXPECT_HR(S_OK, pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                             reinterpret_cast<void**>(&pFilter)));
    }
    // pszName is still null if GetDisplayName failed without setting it, and CoTaskMemFree accepts
    // null.
    CoTaskMemFree(pszName);
    pMoniker->Release();
  }
  // Released before the fatal assertion, which would leave the function and leak the enumerator if
  // no filter was found.
  pEnum->Release();
  ASSERT_NE(nullptr, pFilter) << "no moniker of the filter, or it did not bind";
  CLSID clsid = CLSID_NULL;
  EXPECT_HR(S_OK, pFilter->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_ZelPushSource, clsid));
  // S_FALSE shows that the object is counted by the very module instance the test loaded, and not
  // by a second copy that COM found elsewhere.
  EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow()) << "the bound filter is the module's";
  pFilter->Release();
}

TEST_F(Registration, CoCreateInstanceFindsTheFilterOnlyWhileRegistered) {
  // The pointer starts as a non-null junk value, so the null check after the failed call proves
  // that the call cleared it.
  IBaseFilter* pFilter = reinterpret_cast<IBaseFilter*>(static_cast<uintptr_t>(0xBAADF00D));
  EXPECT_HR(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&pFilter)));
  EXPECT_EQ(nullptr, pFilter);

  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
  ASSERT_NE(nullptr, pFilter);
  EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow()) << "COM loaded the same module";
  pFilter->Release();
  // The order matters: the last reference goes first, then COM drops the idle server, and only
  // then can S_OK be expected.
  CoFreeUnusedLibraries();
  EXPECT_HR(S_OK, m_pModule->pfnCanUnloadNow());

  ASSERT_HR(S_OK, m_pModule->pfnUnregisterServer());
  // The address left here belongs to the released filter, so it is cleared before the variable is
  // used again.
  pFilter = nullptr;
  EXPECT_HR(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&pFilter)));
}

TEST_F(Registration, RegisteringTwiceLeavesOneSetOfEntries) {
  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  EXPECT_EQ(std::vector<std::wstring>{L"InprocServer32"}, servertest::SubKeys(ServerKey()));
  // Records are counted by their CLSID value and not by key name, so a second registration stored
  // under a different instance name would give 2.
  EXPECT_EQ(1, servertest::MapperRecordsFor(CLSID_ZelPushSource));
  std::vector<std::wstring> names;
  ASSERT_HR(S_OK, servertest::MatchingFilterNames(GUID_NULL, 0, FALSE, &names));
  EXPECT_EQ(1, CountMatches(names));
  std::wstring text;
  ASSERT_TRUE(ReadString(ServerKey() + L"\\InprocServer32", nullptr, &text));
  EXPECT_TRUE(servertest::SamePath(m_pModule->path, text));
}

TEST_F(Registration, UnregisteringSucceedsWhenNothingIsRegistered) {
  // SetUp unregistered once already: this is the second time in a row.
  EXPECT_HR(S_OK, m_pModule->pfnUnregisterServer());
  // A real registration in between separates the two cases: the first and last calls find nothing
  // to remove, while the middle one has to remove both keys and the mapper's match.
  ASSERT_HR(S_OK, m_pModule->pfnRegisterServer());
  ASSERT_TRUE(KeyExists(ServerKey()));
  ASSERT_TRUE(KeyExists(MapperRecordKey()));
  EXPECT_HR(S_OK, m_pModule->pfnUnregisterServer());
  EXPECT_FALSE(KeyExists(ServerKey()));
  EXPECT_FALSE(KeyExists(MapperRecordKey()));
  std::vector<std::wstring> names;
  ASSERT_HR(S_OK, servertest::MatchingFilterNames(GUID_NULL, 0, FALSE, &names));
  EXPECT_EQ(0, CountMatches(names));
  EXPECT_HR(S_OK, m_pModule->pfnUnregisterServer());
}

}  // namespace
