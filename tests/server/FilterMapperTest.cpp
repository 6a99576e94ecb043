// IFilterMapper2 as registration uses it and as hosts query it, with records of made-up filters
// (classes no module serves, merits no automatic graph building picks): registering, replacing
// and unregistering records, and which records EnumMatchingFilters finds. The same
// expectations run against Wine's mapper and the native one.
#include <gtest/gtest.h>

#include <algorithm>

#include "ServerTestUtil.h"
#include "TestGraph.h"
#include "TestHResult.h"

namespace {

using servertest::GuidText;

// {7B1C9A20-5D3E-4F61-9A2B-3C4D5E6F7A81} and {...82}: two filters no module serves.
const CLSID kDecoderLike = {
    0x7B1C9A20, 0x5D3E, 0x4F61, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x81}};
const CLSID kSourceLike = {
    0x7B1C9A20, 0x5D3E, 0x4F61, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x82}};
// {7B1C9A20-5D3E-4F61-9A2B-3C4D5E6F7A8F}: a category of our own.
const CLSID kOwnCategory = {
    0x7B1C9A20, 0x5D3E, 0x4F61, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x8F}};
// Cleanup looks under this category's Instance key for the entry that lists kOwnCategory.
const GUID kActiveMovieCategories = {
    0xDA4E3DA0, 0xD07D, 0x11D0, {0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// The Win32 error 2, file not found, in HRESULT form: the mapper reports a missing record by its
// missing registry key.
const HRESULT kNotFound = static_cast<HRESULT>(0x80070002L);

// kDecoderLike: a rendered input pin of MPEG-1 video, an output pin of audio of any subtype.
const REGPINTYPES kVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video}};
// The null subtype acts as a wildcard: a request for MPEG-1 audio matches this pin, unless an
// exact match is asked for.
const REGPINTYPES kAudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
// The four flags are rendered, output, zero instances allowed and many instances allowed, in that
// order. The const_casts are needed because the structure declares the pin name as a non-const
// string.
const REGFILTERPINS kDecoderPins[] = {
    {const_cast<LPWSTR>(L"In"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kVideoIn},
    {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAudioOut},
};
// kSourceLike (a version-2 record): one output pin of MPEG-1 video.
const REGPINTYPES kVideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video}};
const REGFILTERPINS2 kSourcePins[] = {
    {REG_PINFLAG_B_OUTPUT, 1, 1, kVideoOut, 0, nullptr, nullptr},
};

// Only the pointer to the pins is stored, so the array must outlive the returned structure; the
// constant arrays above do. dwVersion tells the mapper which union members to read: 1 means cPins
// and rgPins, 2 means cPins2 and rgPins2.
REGFILTER2 Version1(DWORD dwMerit, const REGFILTERPINS* pins, ULONG cPins) {
  REGFILTER2 rf;
  rf.dwVersion = 1;
  rf.dwMerit = dwMerit;
  rf.cPins = cPins;
  rf.rgPins = pins;
  return rf;
}

class FilterMapper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFilterMapper2, reinterpret_cast<void**>(&m_pMapper)));
    // Records left by an interrupted run would upset the not-found and count checks, so each test
    // starts by removing them.
    Cleanup();
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when there may be no mapper to clean up with.
    if (m_pMapper == nullptr) return;
    Cleanup();
    m_pMapper->Release();
  }
  // Results are ignored because the records usually do not exist, and that is no failure here.
  void Cleanup() {
    m_pMapper->UnregisterFilter(nullptr, nullptr, kDecoderLike);
    m_pMapper->UnregisterFilter(nullptr, nullptr, kSourceLike);
    m_pMapper->UnregisterFilter(&kOwnCategory, nullptr, kSourceLike);
    // Deleting the category's whole tree also takes records stored under an instance name of their
    // own, such as "Instance one", which unregistering with a null instance does not find.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(kOwnCategory)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(kActiveMovieCategories) +
                                       L"\\Instance\\" + GuidText(kOwnCategory))
                                          .c_str());
  }

  // Puts both records in the default category, each under its own class identifier since no
  // instance name is given. The source's merit is one below the decoder's, so a cut-off of
  // MERIT_DO_NOT_USE keeps the decoder and drops the source.
  void RegisterBoth() {
    const REGFILTER2 decoder = Version1(MERIT_DO_NOT_USE, kDecoderPins, 2);
    ASSERT_HR(S_OK, m_pMapper->RegisterFilter(kDecoderLike, L"Decoder-like", nullptr, nullptr,
                                              nullptr, &decoder));
    REGFILTER2 source;
    source.dwVersion = 2;
    source.dwMerit = MERIT_DO_NOT_USE - 1;
    source.cPins2 = 1;
    source.rgPins2 = kSourcePins;
    ASSERT_HR(S_OK, m_pMapper->RegisterFilter(kSourceLike, L"Source-like", nullptr, nullptr,
                                              nullptr, &source));
  }

  // Which of the two made-up filters match: bit 0 kDecoderLike, bit 1 kSourceLike.
  int Matching(BOOL bExact, DWORD dwMerit, BOOL bInputNeeded, const GUID* pIn, BOOL bRender,
               BOOL bOutputNeeded, const GUID* pOut) {
    IEnumMoniker* pEnum = nullptr;
    // Types are counted in pairs of major type and subtype, so pIn and pOut each point at two
    // GUIDs while the count passed is 1. A null pointer gives a count of 0, which places no
    // condition on the type.
    const HRESULT hr = m_pMapper->EnumMatchingFilters(
        &pEnum, 0, bExact, dwMerit, bInputNeeded, pIn ? 1 : 0, pIn, nullptr, nullptr, bRender,
        bOutputNeeded, pOut ? 1 : 0, pOut, nullptr, nullptr);
    EXPECT_HR(S_OK, hr);
    // No expected mask is negative, so -1 fails the caller's comparison too.
    if (FAILED(hr)) return -1;
    int found = 0;
    IMoniker* pMoniker = nullptr;
    ULONG fetched = 0;
    // Next ends with S_FALSE, which is a success code, so the loop has to compare with S_OK rather
    // than use SUCCEEDED.
    while (pEnum->Next(1, &pMoniker, &fetched) == S_OK) {
      LPOLESTR pszName = nullptr;
      if (SUCCEEDED(pMoniker->GetDisplayName(nullptr, nullptr, &pszName)) && pszName) {
        const std::wstring name(pszName);
        // The display name contains the instance name, here the class identifier. Whatever other
        // filters the machine has registered are enumerated too, but set no bit.
        if (name.find(GuidText(kDecoderLike)) != std::wstring::npos) found |= 1;
        if (name.find(GuidText(kSourceLike)) != std::wstring::npos) found |= 2;
        CoTaskMemFree(pszName);
      }
      pMoniker->Release();
    }
    pEnum->Release();
    return found;
  }

  CComInit m_com;
  servertest::RegistrySandbox m_sandbox;
  // Holds one reference, released in TearDown; stays null if creation failed.
  IFilterMapper2* m_pMapper = nullptr;
};

TEST_F(FilterMapper, UnregisteringAnUnknownFilterIsFileNotFound) {
  EXPECT_EQ(kNotFound, m_pMapper->UnregisterFilter(nullptr, nullptr, kDecoderLike));
  RegisterBoth();
  EXPECT_HR(S_OK, m_pMapper->UnregisterFilter(nullptr, nullptr, kDecoderLike));
  EXPECT_EQ(kNotFound, m_pMapper->UnregisterFilter(nullptr, nullptr, kDecoderLike));
  EXPECT_EQ(0, servertest::MapperRecordsFor(kDecoderLike));
  EXPECT_EQ(1, servertest::MapperRecordsFor(kSourceLike));
}

// The second registration has the same class, category and instance, so it writes to the same key:
// the count stays 1 and only the name changes.
TEST_F(FilterMapper, RegisteringAgainReplacesTheRecord) {
  RegisterBoth();
  const REGFILTER2 renamed = Version1(MERIT_DO_NOT_USE, kDecoderPins, 2);
  ASSERT_HR(S_OK, m_pMapper->RegisterFilter(kDecoderLike, L"Renamed", nullptr, nullptr, nullptr,
                                            &renamed));
  EXPECT_EQ(1, servertest::MapperRecordsFor(kDecoderLike));
  std::wstring name;
  ASSERT_TRUE(servertest::ReadString(L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) +
                                         L"\\Instance\\" + GuidText(kDecoderLike),
                                     L"FriendlyName", &name));
  EXPECT_EQ(L"Renamed", name);
}

TEST_F(FilterMapper, EnumMatchingFiltersAppliesEachCondition) {
  RegisterBoth();
  // In a request, too, GUID_NULL as the subtype accepts any subtype of the major type.
  const GUID audioAny[2] = {MEDIATYPE_Audio, GUID_NULL};
  const GUID audioMpeg[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio};
  const GUID videoAny[2] = {MEDIATYPE_Video, GUID_NULL};
  const GUID videoMpeg[2] = {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Video};
  const GUID videoPayload[2] = {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload};
  // Equals the source's merit, the lower of the two, so this cut-off excludes neither filter and
  // the other conditions decide.
  const DWORD kLow = MERIT_DO_NOT_USE - 1;
  const struct {
    const char* label;
    BOOL bExact;
    DWORD dwMerit;
    BOOL bInputNeeded;
    const GUID* pIn;
    BOOL bRender;
    BOOL bOutputNeeded;
    const GUID* pOut;
    // The mask Matching returns: 3 is both filters, 1 the decoder, 2 the source, 0 neither. For
    // example, audioMpeg gives 1 because the decoder's null subtype accepts it, and 0 once bExact
    // is set.
    int expected;
  } cases[] = {
      {"no conditions", FALSE, kLow, FALSE, nullptr, FALSE, FALSE, nullptr, 3},
      {"merit cut-off", FALSE, MERIT_DO_NOT_USE, FALSE, nullptr, FALSE, FALSE, nullptr, 1},
      {"merit above both", FALSE, MERIT_DO_NOT_USE + 1, FALSE, nullptr, FALSE, FALSE, nullptr, 0},
      {"an input pin needed", FALSE, kLow, TRUE, nullptr, FALSE, FALSE, nullptr, 1},
      {"audio output", FALSE, kLow, FALSE, nullptr, FALSE, TRUE, audioAny, 1},
      {"video output", FALSE, kLow, FALSE, nullptr, FALSE, TRUE, videoAny, 2},
      {"a subtype against a registered null subtype", FALSE, kLow, FALSE, nullptr, FALSE, TRUE,
       audioMpeg, 1},
      {"the same, exact match", TRUE, kLow, FALSE, nullptr, FALSE, TRUE, audioMpeg, 0},
      {"video input", FALSE, kLow, TRUE, videoMpeg, FALSE, FALSE, nullptr, 1},
      {"video input rendered", FALSE, kLow, TRUE, videoMpeg, TRUE, FALSE, nullptr, 1},
      {"another video subtype in", FALSE, kLow, TRUE, videoPayload, FALSE, FALSE, nullptr, 0},
      {"input and output", FALSE, kLow, TRUE, videoMpeg, FALSE, TRUE, audioAny, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, Matching(c.bExact, c.dwMerit, c.bInputNeeded, c.pIn, c.bRender,
                                   c.bOutputNeeded, c.pOut));
  }
}

TEST_F(FilterMapper, RecordsGoToTheCategoryAndInstanceAsked) {
  ASSERT_HR(S_OK, m_pMapper->CreateCategory(kOwnCategory, MERIT_NORMAL, L"Own category"));
  REGFILTER2 source;
  source.dwVersion = 2;
  source.dwMerit = MERIT_DO_NOT_USE;
  source.cPins2 = 1;
  source.rgPins2 = kSourcePins;
  ASSERT_HR(S_OK, m_pMapper->RegisterFilter(kSourceLike, L"Source-like", nullptr, &kOwnCategory,
                                            L"Instance one", &source));
  // The record's key is named after the instance, so the class can be learned only from its CLSID
  // value.
  const std::wstring record = L"CLSID\\" + GuidText(kOwnCategory) + L"\\Instance\\Instance one";
  std::wstring text;
  ASSERT_TRUE(servertest::ReadString(record, L"CLSID", &text));
  // Hexadecimal digits in a GUID's text may differ in case, so case is ignored.
  EXPECT_EQ(0, _wcsicmp(GuidText(kSourceLike).c_str(), text.c_str()));
  EXPECT_EQ(0, servertest::MapperRecordsFor(kSourceLike)) << "not in the default category";
  // With a null instance the mapper looks for a key named after the class identifier, and this
  // category has none.
  EXPECT_EQ(kNotFound, m_pMapper->UnregisterFilter(&kOwnCategory, nullptr, kSourceLike))
      << "the instance name, not the class, names the record";
  EXPECT_HR(S_OK, m_pMapper->UnregisterFilter(&kOwnCategory, L"Instance one", kSourceLike));
  EXPECT_FALSE(servertest::KeyExists(record));
}

}  // namespace
