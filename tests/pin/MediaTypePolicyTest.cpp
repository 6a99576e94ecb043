// The media type rules (pin/MediaTypePolicy, the functions the filter and the pin call): the type
// chosen by extension (case, dots in folders, long paths), the default source type, acceptance,
// the one proposed type, and the allocator request against a scripted allocator and the real
// CLSID_MemoryAllocator.
#include "pin/MediaTypePolicy.h"
#include "filter/SourceMediaType.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "PinPlatform.h"
#include "TestHResult.h"

namespace {

// A readable trace of a path: its first 60 characters, non-ASCII ones as '?'.
std::string Narrow(const wchar_t* path) {
  // The extension table has a null path among its cases, and it needs a trace too.
  if (!path) return "(null)";
  std::string text;
  // The limit keeps the paths of several hundred characters from filling the failure message.
  for (; *path && text.size() < 60; ++path) {
    text += (*path >= 0x20 && *path < 0x7F) ? static_cast<char>(*path) : '?';
  }
  return text;
}

// Unchanged means that the type passed in must come back equal to the sentinel, field by field.
enum class EExpect { Video, Audio, Unchanged };

// The complete type the rules must produce: every field.
void ExpectStreamType(const AM_MEDIA_TYPE& mt, const GUID& subtype, BOOL bFixed, BOOL bTemporal,
                      ULONG lSampleSize) {
  EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(mt.subtype, subtype));
  EXPECT_EQ(mt.bFixedSizeSamples, bFixed);
  EXPECT_EQ(mt.bTemporalCompression, bTemporal);
  EXPECT_EQ(mt.lSampleSize, lSampleSize);
  EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL));
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_EQ(mt.cbFormat, 0u);
  // With cbFormat 0 as well, this shows that a format block held before the call is gone, as
  // SentinelType starts with one.
  EXPECT_EQ(mt.pbFormat, nullptr);
}

// Video samples vary in size, so the fixed flag is off and the sample size is 0.
void ExpectVideoType(const AM_MEDIA_TYPE& mt) {
  ExpectStreamType(mt, MEDIASUBTYPE_MPEG1Video, FALSE, TRUE, 0);
}
// The flags are the reverse of video's: a fixed sample size, here 9600, and no temporal
// compression.
void ExpectAudioType(const AM_MEDIA_TYPE& mt) {
  ExpectStreamType(mt, MEDIASUBTYPE_MPEG1Audio, TRUE, FALSE, 9600);
}

// A type unlike any the rules produce, with a format block, so "unchanged" is visible.
CMediaType SentinelType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG1Packet);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // A nonzero size also sets the fixed-size flag. With temporal compression set below, both flags
  // are TRUE, a pair that neither the video, the audio nor the default type has.
  mt.SetSampleSize(1234);
  mt.SetTemporalCompression(TRUE);
  BYTE format[24];
  // Gives 0, 7, 14 up to 161, all different and within a byte, so a shifted or partly copied block
  // shows up in the comparison.
  for (size_t i = 0; i < sizeof(format); ++i) format[i] = static_cast<BYTE>(i * 7);
  EXPECT_TRUE(mt.SetFormat(format, sizeof(format)));
  return mt;
}

// Compares the format blocks by content, not by address, so a deep copy counts as the same type.
// The sizes are asserted first because memcmp reads that many bytes from both blocks.
void ExpectSameType(const CMediaType& actual, const CMediaType& expected) {
  EXPECT_TRUE(IsEqualGUID(actual.majortype, expected.majortype));
  EXPECT_TRUE(IsEqualGUID(actual.subtype, expected.subtype));
  EXPECT_EQ(actual.bFixedSizeSamples, expected.bFixedSizeSamples);
  EXPECT_EQ(actual.bTemporalCompression, expected.bTemporalCompression);
  EXPECT_EQ(actual.lSampleSize, expected.lSampleSize);
  EXPECT_TRUE(IsEqualGUID(actual.formattype, expected.formattype));
  EXPECT_EQ(actual.pUnk, expected.pUnk);
  ASSERT_EQ(actual.cbFormat, expected.cbFormat);
  if (actual.cbFormat) {
    EXPECT_EQ(std::memcmp(actual.pbFormat, expected.pbFormat, actual.cbFormat), 0);
  }
}

// --- SelectMediaTypeByExtension ------------------------------------------------------------------

TEST(MediaTypePolicy, SelectsTheTypeByTheFileNamesExtension) {
  const std::wstring longFolder(300, L'd');
  const std::wstring longVideo = L"C:/" + longFolder + L"/" + std::wstring(280, L'n') + L".ves";
  const std::wstring longAudio = longFolder + L".ves\\" + longFolder + L".AES";
  const std::wstring longOther = longFolder + L"/clip.ves" + std::wstring(300, L'x');
  // On Windows "clip.ves " opens clip.ves.
  const EExpect kTrailingBlanks =
      kTrailingDotsAndSpacesAreStripped ? EExpect::Video : EExpect::Unchanged;
  struct Case {
    const wchar_t* path;
    EExpect expected;
  } cases[] = {
      {L"clip.ves", EExpect::Video},          {L"CLIP.VES", EExpect::Video},
      {L"clip.Ves", EExpect::Video},          {L"C:\\media\\clip.ves", EExpect::Video},
      {L"/media/clip.vES", EExpect::Video},   {L"some.dir/clip.ves", EExpect::Video},
      {L"clip.aes.ves", EExpect::Video},      {L".ves", EExpect::Video},
      {L"clip.aes", EExpect::Audio},          {L"CLIP.AES", EExpect::Audio},
      {L"x.ves\\clip.aes", EExpect::Audio},   {L"clip.ves.tmp", EExpect::Unchanged},
      {L"x.ves/clip", EExpect::Unchanged},    {L"x.ves\\clip", EExpect::Unchanged},
      {L"media/x.ves/", EExpect::Unchanged},  {L"clip", EExpect::Unchanged},
      {L"clip.", EExpect::Unchanged},         {L"clip.vesx", EExpect::Unchanged},
      {L"clip.ve", EExpect::Unchanged},       {L"clip.ves ", kTrailingBlanks},
      {L"clip.v\u00c9s", EExpect::Unchanged},  // only ASCII letters fold
      {L"clip.mpg", EExpect::Unchanged},      {L"", EExpect::Unchanged},
      {nullptr, EExpect::Unchanged},          {longVideo.c_str(), EExpect::Video},
      {longAudio.c_str(), EExpect::Audio},    {longOther.c_str(), EExpect::Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    const CMediaType sentinel = SentinelType();
    CMediaType mt = sentinel;
    EXPECT_HR(S_OK, SelectMediaTypeByExtension(c.path, &mt));
    switch (c.expected) {
      case EExpect::Video:
        ExpectVideoType(mt);
        break;
      case EExpect::Audio:
        ExpectAudioType(mt);
        break;
      case EExpect::Unchanged:
        ExpectSameType(mt, sentinel);
        break;
    }
  }
  EXPECT_HR(E_POINTER, SelectMediaTypeByExtension(L"clip.ves", nullptr));
}

TEST(MediaTypePolicy, DefaultSourceTypeIsAFormatlessByteStream) {
  // Starting from the sentinel shows that every field is replaced and the old format block
  // dropped, which a newly constructed type could not show.
  CMediaType mt = SentinelType();
  SetDefaultSourceType(&mt);
  ExpectStreamType(mt, GUID_NULL, TRUE, FALSE, 1);
  // A null pointer must be tolerated. There is no result to check, so the test passes by returning
  // from the call.
  SetDefaultSourceType(nullptr);
}

// --- CheckStreamMediaType ------------------------------------------------------------------------

TEST(MediaTypePolicy, AcceptsFormatlessStreamTypesOnly) {
  const GUID someSubtype = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char* name;
    const GUID* majortype;
    const GUID* subtype;
    const GUID* formattype;
    HRESULT expected;
  } cases[] = {
      {"stream, null subtype", &MEDIATYPE_Stream, &GUID_NULL, &GUID_NULL, S_OK},
      {"stream, MPEG-1 video", &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video, &GUID_NULL, S_OK},
      {"stream, MPEG-1 audio", &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio, &GUID_NULL, S_OK},
      {"stream, another subtype", &MEDIATYPE_Stream, &someSubtype, &GUID_NULL, S_OK},
      {"stream, FORMAT_None", &MEDIATYPE_Stream, &GUID_NULL, &FORMAT_None, E_FAIL},
      {"stream, FORMAT_VideoInfo", &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video, &FORMAT_VideoInfo,
       E_FAIL},
      {"video", &MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video, &GUID_NULL, E_FAIL},
      {"audio", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio, &GUID_NULL, E_FAIL},
      {"no major type", &GUID_NULL, &GUID_NULL, &GUID_NULL, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType mt;
    mt.SetType(c.majortype);
    mt.SetSubtype(c.subtype);
    mt.SetFormatType(c.formattype);
    EXPECT_EQ(CheckStreamMediaType(&mt), c.expected);
    // The other fields are not examined.
    mt.SetSampleSize(0);
    mt.SetTemporalCompression(TRUE);
    EXPECT_EQ(CheckStreamMediaType(&mt), c.expected);
  }
  EXPECT_HR(E_POINTER, CheckStreamMediaType(nullptr));
}

// --- GetStreamMediaType --------------------------------------------------------------------------

TEST(MediaTypePolicy, ProposesOneDeepCopyOfTheOwnType) {
  CMediaType own;
  SetDefaultSourceType(&own);
  ASSERT_HR(S_OK, SelectMediaTypeByExtension(L"clip.ves", &own));
  CMediaType proposed = SentinelType();
  EXPECT_HR(S_OK, GetStreamMediaType(0, own, &proposed));
  ExpectVideoType(proposed);

  // A type with a format block is copied, not shared.
  const CMediaType withFormat = SentinelType();
  CMediaType copy;
  EXPECT_HR(S_OK, GetStreamMediaType(0, withFormat, &copy));
  ExpectSameType(copy, withFormat);
  EXPECT_NE(copy.pbFormat, withFormat.pbFormat);

  for (int iPosition : {1, -1, 2, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(iPosition);
    CMediaType untouched = SentinelType();
    EXPECT_HR(E_INVALIDARG, GetStreamMediaType(iPosition, own, &untouched));
    ExpectSameType(untouched, SentinelType());
  }
  EXPECT_HR(E_POINTER, GetStreamMediaType(0, own, nullptr));
  // The position is judged first, as the pin's GetMediaType always did.
  EXPECT_HR(E_INVALIDARG, GetStreamMediaType(1, own, nullptr));
}

// --- DecideStreamBufferSize ----------------------------------------------------------------------

// An allocator whose SetProperties grants what the test scripts and records what it was asked.
class CScriptedAllocator : public IMemAllocator {
 public:
  HRESULT hrSetProperties = S_OK;
  LONG cBuffersGranted = -1;  // -1: grant what was asked
  LONG cbBufferGranted = -1;
  ALLOCATOR_PROPERTIES asked = {};
  int calls = 0;

  // Refuses every interface, so code under test that asked this allocator for another one would
  // get nothing to work with.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Test objects live on the stack, so references are not counted and the returned values are
  // constants.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) override {
    ++calls;
    // Recorded before the scripted failure is applied, so the request can be checked in the
    // failing cases too.
    asked = *pRequest;
    if (FAILED(hrSetProperties)) return hrSetProperties;
    // Any negative value means that the request is granted as asked. Zero is passed on as a real
    // grant of zero.
    pActual->cBuffers = cBuffersGranted < 0 ? pRequest->cBuffers : cBuffersGranted;
    pActual->cbBuffer = cbBufferGranted < 0 ? pRequest->cbBuffer : cbBufferGranted;
    pActual->cbAlign = pRequest->cbAlign;
    pActual->cbPrefix = pRequest->cbPrefix;
    // Returns the scripted code, not a plain S_OK, so a success such as S_FALSE reaches the caller
    // after the grant was written.
    return hrSetProperties;
  }
  // This and the operations below fail, so a case expecting S_OK also shows that the decision
  // needs nothing but SetProperties.
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Decommit() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

CMediaType TypeFor(const wchar_t* path) {
  CMediaType mt;
  SetDefaultSourceType(&mt);
  EXPECT_HR(S_OK, SelectMediaTypeByExtension(path, &mt));
  return mt;
}

TEST(MediaTypePolicy, DecideBufferSizeAgainstScriptedAllocators) {
  // The request is 0x100000 bytes (1 MiB) per buffer for video and 0x10000 (64 KiB) for the rest.
  // A smaller buffer than asked is refused, even by one byte (0xFFFF), while larger buffers and a
  // lower count, 3 instead of 12, are accepted. S_FALSE is turned into S_OK, and failure codes are
  // returned as they are.
  struct Case {
    const char* name;
    const wchar_t* path;  // the pin's own type
    HRESULT hrSetProperties;
    LONG cBuffersGranted;
    LONG cbBufferGranted;
    LONG cbExpectedAsk;
    HRESULT expected;
  } cases[] = {
      {"video, granted", L"clip.ves", S_OK, -1, -1, 0x100000, S_OK},
      {"audio, granted", L"clip.aes", S_OK, -1, -1, 0x10000, S_OK},
      {"default type, granted", L"clip.bin", S_OK, -1, -1, 0x10000, S_OK},
      {"video, 512 KiB granted", L"clip.ves", S_OK, -1, 0x80000, 0x100000, E_FAIL},
      {"audio, one byte short", L"clip.aes", S_OK, -1, 0xFFFF, 0x10000, E_FAIL},
      {"video, fewer buffers", L"clip.ves", S_OK, 3, -1, 0x100000, S_OK},
      {"video, larger buffers", L"clip.ves", S_OK, -1, 0x200000, 0x100000, S_OK},
      {"SetProperties returns S_FALSE", L"clip.ves", S_FALSE, -1, -1, 0x100000, S_OK},
      {"SetProperties fails", L"clip.ves", VFW_E_ALREADY_COMMITTED, -1, -1, 0x100000,
       VFW_E_ALREADY_COMMITTED},
      {"SetProperties out of memory", L"clip.aes", E_OUTOFMEMORY, -1, -1, 0x10000, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedAllocator allocator;
    allocator.hrSetProperties = c.hrSetProperties;
    allocator.cBuffersGranted = c.cBuffersGranted;
    allocator.cbBufferGranted = c.cbBufferGranted;
    // The values of -7 must be replaced by the buffer count and size of the type, whereas 16 and 8
    // must reach the allocator unchanged.
    ALLOCATOR_PROPERTIES request = {-7, -7, 16, 8};  // alignment and prefix as the caller set
    EXPECT_EQ(DecideStreamBufferSize(TypeFor(c.path), &allocator, &request), c.expected);
    // One call in every case, including the refused ones: there is no second attempt with a
    // smaller request.
    EXPECT_EQ(allocator.calls, 1);
    EXPECT_EQ(allocator.asked.cBuffers, 12);
    EXPECT_EQ(allocator.asked.cbBuffer, c.cbExpectedAsk);
    EXPECT_EQ(allocator.asked.cbAlign, 16);
    EXPECT_EQ(allocator.asked.cbPrefix, 8);
    EXPECT_EQ(request.cbAlign, 16);
    EXPECT_EQ(request.cbPrefix, 8);
  }
}

// An allocator that claims success but writes nothing has granted nothing.
TEST(MediaTypePolicy, DecideBufferSizeTreatsAnUnwrittenGrantAsTooSmall) {
  class CSilentAllocator : public CScriptedAllocator {
   public:
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
      return S_OK;
    }
  } allocator;
  ALLOCATOR_PROPERTIES request = {};
  EXPECT_HR(E_FAIL, DecideStreamBufferSize(TypeFor(L"clip.aes"), &allocator, &request));
}

TEST(MediaTypePolicy, DecideBufferSizeChecksPointers) {
  CScriptedAllocator allocator;
  ALLOCATOR_PROPERTIES request = {};
  const CMediaType own = TypeFor(L"clip.ves");
  EXPECT_HR(E_POINTER, DecideStreamBufferSize(own, nullptr, &request));
  EXPECT_HR(E_POINTER, DecideStreamBufferSize(own, &allocator, nullptr));
  EXPECT_EQ(allocator.calls, 0);
}

// The platform's own allocator (the real one under Wine, ours natively).
class RealAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator)));
  }
  void TearDown() override {
    if (m_pAllocator) {
      m_pAllocator->Decommit();
      EXPECT_EQ(m_pAllocator->Release(), 0u);
    }
    CoUninitialize();
  }
  IMemAllocator* m_pAllocator = nullptr;
};

TEST_F(RealAllocatorTest, GrantsTheRequestForEachType) {
  struct Case {
    const wchar_t* path;
    LONG cbExpected;
  } cases[] = {{L"clip.ves", 0x100000}, {L"clip.aes", 0x10000}, {L"clip.dat", 0x10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cbExpected);
    ALLOCATOR_PROPERTIES request = {0, 0, 1, 0};
    EXPECT_HR(S_OK, DecideStreamBufferSize(TypeFor(c.path), m_pAllocator, &request));
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_HR(S_OK, m_pAllocator->GetProperties(&actual));
    EXPECT_EQ(actual.cBuffers, 12);
    EXPECT_EQ(actual.cbBuffer, c.cbExpected);
  }
}

TEST_F(RealAllocatorTest, CommittedAllocatorsRefusalIsPassedThrough) {
  ALLOCATOR_PROPERTIES request = {0, 0, 1, 0};
  ASSERT_HR(S_OK, DecideStreamBufferSize(TypeFor(L"clip.aes"), m_pAllocator, &request));
  ASSERT_HR(S_OK, m_pAllocator->Commit());
  EXPECT_HR(VFW_E_ALREADY_COMMITTED,
            DecideStreamBufferSize(TypeFor(L"clip.ves"), m_pAllocator, &request));
}

}  // namespace
