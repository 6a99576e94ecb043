// Conformance of the source filter: its interfaces, Load and its failures, GetCurFile, the pin
// Load creates, the stream description fixed at Load, and the control interface.
#include <gtest/gtest.h>

#include "TestSeams.h"

#include <cstring>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGraph.h"
#include "ZelSource.h"
#include "core/StreamIndex.h"
#include "core/StreamStatus.h"
#include "core/WriteDoneEvent.h"
#include "TestHResult.h"
#include "pin/VixMediaStream.h"

namespace {

// Calls a CZelSourceControl directly, with no graph around it: each test creates a filter, loaded
// or not, checks what its COM methods return and releases it. Tests that load a file first write
// it into the fixture's temporary folder. The fixture records the number of live base-class
// objects before the test body and compares it afterwards, so a test must give back each
// interface, pin and filter it obtained. Out parameters often start with values the filter must
// overwrite, so a result left unwritten shows as a failure.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.IsValid());
    // The baseline is measured, not assumed to be zero, so an object leaked by an earlier test is
    // not charged to this one.
    m_lObjectsAtStart = CBaseObject::ObjectsActive();
  }
  // Runs after the test body's locals are gone but before the fixture's members are destroyed. An
  // ASSERT that returns early skips the releases below it, so one failed test can report a count
  // mismatch here as well.
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart); }

  // A failed write is reported with EXPECT because ASSERT needs a function returning void; the
  // path comes back either way.
  std::wstring MakeFile(const std::wstring& name, size_t cb = 1000) {
    std::wstring path = m_dir.File(name);
    EXPECT_TRUE(WriteFileBytes(path, NumberedBytes(cb)));
    return path;
  }

  // The fixtures as clip.ves and tone.aes, and the clip as described.ves with a sidecar record
  // of rate code 3 and 1000 frames.
  struct DescribedFiles {
    std::wstring video, audio, described;
  };
  // Failures here do not stop the caller, so callers check HasFailure() before using the paths.
  // The described file has the same bytes as the clip, so any difference in their results comes
  // from the sidecar alone.
  DescribedFiles WriteDescribedFiles() {
    std::vector<BYTE> clip, tone;
    EXPECT_TRUE(ReadFileBytes(TestDataPath(L"clip25.ves"), &clip));
    EXPECT_TRUE(ReadFileBytes(TestDataPath(L"tone.aes"), &tone));
    const DescribedFiles files = {m_dir.File(L"clip.ves"), m_dir.File(L"tone.aes"),
                                  m_dir.File(L"described.ves")};
    EXPECT_TRUE(WriteFileBytes(files.video, clip));
    EXPECT_TRUE(WriteFileBytes(files.audio, tone));
    EXPECT_TRUE(WriteFileBytes(files.described, clip));
    EXPECT_TRUE(WriteStreamInfoSidecar(files.described, 3, 1000));
    return files;
  }

  // Declared before the folder, so it is constructed first and destroyed last.
  CComInit m_com;
  CTempFolder m_dir;
  LONG m_lObjectsAtStart = 0;
};

TEST_F(FilterTest, AnswersItsInterfacesAndNotSeeking) {
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT hr;
  } cases[] = {
      {"IZelSourceControl", &IID_IZelSourceControl, S_OK},
      {"IFileSourceFilter", &IID_IFileSourceFilter, S_OK},
      {"IBaseFilter", &IID_IBaseFilter, S_OK},
      {"IMediaFilter", &IID_IMediaFilter, S_OK},
      {"IPersist", &IID_IPersist, S_OK},
      {"IUnknown", &IID_IUnknown, S_OK},
      {"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, S_OK},
      {"IMediaSeeking lives on the pin", &IID_IMediaSeeking, E_NOINTERFACE},
      {"IPin", &IID_IPin, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starting from a non-null value shows that a refused query writes null itself; starting from
    // null, the check below would pass even if the pointer were left untouched.
    void* pv = kGarbagePointer;
    EXPECT_HR(c.hr, pFilter->NonDelegatingQueryInterface(*c.iid, &pv)) << c.name;
    if (c.hr == S_OK) {
      ASSERT_NE(pv, nullptr) << c.name;
      // Every COM interface begins with IUnknown's methods, so this cast serves whichever
      // interface was returned.
      static_cast<IUnknown*>(pv)->Release();
    } else {
      EXPECT_EQ(pv, nullptr) << c.name;
    }
  }
  EXPECT_HR(E_POINTER, pFilter->NonDelegatingQueryInterface(IID_IFileSourceFilter, nullptr));
  // Zero means the filter is gone, so each successful query above was balanced by one release.
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
}

// The filter sends an EC_COMPLETE of its own at the end of its stream, so it tells the graph to
// count it with the renderers.
TEST_F(FilterTest, SaysItIsARenderer) {
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  IAMFilterMiscFlags* pFlags = nullptr;
  ASSERT_HR(S_OK, pFilter->NonDelegatingQueryInterface(IID_IAMFilterMiscFlags,
                                                       reinterpret_cast<void**>(&pFlags)));
  // Compares the whole value, so an additional flag would fail here too.
  EXPECT_EQ(pFlags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
  pFlags->Release();
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
}

TEST_F(FilterTest, GetCurFileBeforeLoadGivesNoNameAndTheDefaultType) {
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  LPOLESTR pName = static_cast<LPOLESTR>(kGarbagePointer);
  AM_MEDIA_TYPE mt;
  // Makes each field wrong beforehand: an lSampleSize left unwritten would read 0xCDCDCDCD, not 1.
  // A CMediaType would hide this, as its constructor already sets the values expected below.
  std::memset(&mt, 0xCD, sizeof(mt));
  ASSERT_HR(S_OK, pFilter->GetCurFile(&pName, &mt));
  EXPECT_EQ(pName, nullptr);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  FreeMediaType(mt);
  EXPECT_HR(E_POINTER, pFilter->GetCurFile(nullptr, &mt));
  pFilter->NonDelegatingRelease();
}

TEST_F(FilterTest, LoadOfUpperCaseVesGivesVideoTypeAndOnePinNamedOutputStream0) {
  const std::wstring path = MakeFile(L"CLIP.VES");
  HRESULT hr = E_FAIL;
  CZelSourceControl* pFilter = CreateLoadedSource(path, &hr);
  ASSERT_HR(S_OK, hr);

  LPOLESTR pName = nullptr;
  CMediaType mt;
  // The name is the caller's to free with CoTaskMemFree; the format block, if there is one, is
  // freed by CMediaType's destructor.
  ASSERT_HR(S_OK, pFilter->GetCurFile(&pName, &mt));
  ASSERT_NE(pName, nullptr);
  EXPECT_EQ(std::wstring(pName), path);
  CoTaskMemFree(pName);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Video);
  EXPECT_FALSE(mt.bFixedSizeSamples);
  EXPECT_TRUE(mt.bTemporalCompression);
  EXPECT_EQ(mt.lSampleSize, 0u);

  IEnumPins* pEnum = nullptr;
  ASSERT_HR(S_OK, pFilter->EnumPins(&pEnum));
  IPin* pins[2] = {nullptr, nullptr};
  ULONG got = 0;
  // Asking for two pins when there is one gives S_FALSE with a count of 1, which proves in a
  // single call that no second pin exists.
  EXPECT_HR(S_FALSE, pEnum->Next(2, pins, &got));
  ASSERT_EQ(got, 1u);
  PIN_INFO info;
  ASSERT_HR(S_OK, pins[0]->QueryPinInfo(&info));
  EXPECT_EQ(std::wstring(info.achName), L"Output Stream 0");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // QueryPinInfo adds a reference to the filter it returns. That reference, the pin's and the
  // enumerator's must all be released before the final count can be 0.
  if (info.pFilter) info.pFilter->Release();
  pins[0]->Release();
  pEnum->Release();
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
}

TEST_F(FilterTest, FailedLoadsReportTheCauseAndLeaveTheFilterLoadable) {
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  EXPECT_HR(E_POINTER, pFilter->Load(nullptr, nullptr));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            pFilter->Load(m_dir.File(L"missing.ves").c_str(), nullptr));
  // The mask keeps the severity and facility and drops the Win32 code: 0x80070003, path not found,
  // becomes 0x80070000. Any Win32 error therefore passes.
  EXPECT_EQ(pFilter->Load(m_dir.File(L"no-such-folder\\x.aes").c_str(), nullptr) & 0xFFFF0000u,
            0x80070000u);
  EXPECT_EQ(pFilter->GetPinCount(), 0);
  LPOLESTR pName = static_cast<LPOLESTR>(kGarbagePointer);
  EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, nullptr));
  EXPECT_EQ(pName, nullptr);

  const std::wstring path = MakeFile(L"later.aes");
  // Uses the same filter object that refused the loads above, so nothing they left behind may
  // block this one.
  EXPECT_HR(S_OK, pFilter->Load(path.c_str(), nullptr));
  EXPECT_EQ(pFilter->GetPinCount(), 1);

  // A second Load is refused and changes nothing.
  const std::wstring other = MakeFile(L"other.ves");
  EXPECT_HR(E_UNEXPECTED, pFilter->Load(other.c_str(), nullptr));
  ASSERT_HR(S_OK, pFilter->GetCurFile(&pName, nullptr));
  EXPECT_EQ(std::wstring(pName), path);
  CoTaskMemFree(pName);
  EXPECT_EQ(pFilter->GetPinCount(), 1);
  pFilter->NonDelegatingRelease();
}

TEST_F(FilterTest, NonAsciiAndLongPathsLoadAndComeBackUnchanged) {
  // The escapes keep the names independent of the source file's encoding. The last name has 204
  // characters, within the 255 allowed for one path component.
  const std::wstring names[] = {
      L"\u0437\u0430\u043f\u0438\u0441\u044c.ves",  // Cyrillic
      L"\u9332\u753b\u30d5\u30a1\u30a4\u30eb.aes",  // CJK
      std::wstring(200, L'a') + L".ves",
  };
  for (const std::wstring& name : names) {
    const std::wstring path = MakeFile(name);
    HRESULT hr = E_FAIL;
    CZelSourceControl* pFilter = CreateLoadedSource(path, &hr);
    ASSERT_HR(S_OK, hr);
    LPOLESTR pName = nullptr;
    ASSERT_HR(S_OK, pFilter->GetCurFile(&pName, nullptr));
    EXPECT_EQ(std::wstring(pName), path);
    CoTaskMemFree(pName);
    pFilter->NonDelegatingRelease();
  }
}

TEST_F(FilterTest, CallersTypeStaysForOtherExtensionsAndIsCopiedDeep) {
  // Only the last extension counts: this name ends in .tmp, so the .ves in the middle does not
  // select the video type.
  const std::wstring path = MakeFile(L"clip.ves.tmp");
  CMediaType caller;
  caller.SetType(&MEDIATYPE_Stream);
  caller.SetSubtype(&MEDIASUBTYPE_MPEG1System);
  BYTE format[3] = {1, 2, 3};
  ASSERT_TRUE(caller.SetFormat(format, sizeof(format)));
  HRESULT hr = E_FAIL;
  CZelSourceControl* pFilter = CreateLoadedSource(path, &hr, &caller);
  ASSERT_HR(S_OK, hr);
  // Frees the caller's format block before the filter is asked for its type, so a filter that had
  // kept only the pointer could not return the three bytes.
  caller.ResetFormatBuffer();

  CMediaType mt;
  ASSERT_HR(E_POINTER, pFilter->GetCurFile(nullptr, &mt));
  LPOLESTR pName = nullptr;
  ASSERT_HR(S_OK, pFilter->GetCurFile(&pName, &mt));
  CoTaskMemFree(pName);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1System);
  ASSERT_EQ(mt.cbFormat, 3u);
  EXPECT_EQ(mt.pbFormat[2], 3);
  pFilter->NonDelegatingRelease();
}

// The frame range and rate come from the file at Load: a sidecar record when there is one of
// the right size, else the probe of the file's bytes.
TEST_F(FilterTest, StreamDescriptionIsFixedAtLoad) {
  const DescribedFiles files = WriteDescribedFiles();
  ASSERT_FALSE(HasFailure());

  struct Case {
    std::wstring path;
    LONGLONG llStopFrame;
    double dRate;
  } cases[] = {
      {files.video, 249, 25.0},      // 250 pictures, frame_rate_code 3
      {files.audio, 382, 0.0},       // 383 audio frames; audio has no frame-rate code
      {files.described, 999, 25.0},  // the sidecar wins over the probe
  };
  for (const Case& c : cases) {
    HRESULT hr = E_FAIL;
    CZelSourceControl* pFilter = CreateLoadedSource(c.path, &hr);
    ASSERT_HR(S_OK, hr);
    IMediaSeeking* pSeeking = PinSeeking(pFilter);
    ASSERT_NE(pSeeking, nullptr);
    // Must come before GetStopPosition, which answers in the current time format.
    ASSERT_HR(S_OK, pSeeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    LONGLONG llStop = -7;
    EXPECT_HR(S_OK, pSeeking->GetStopPosition(&llStop));
    EXPECT_EQ(llStop, c.llStopFrame);
    double dRate = -1;
    // GetRate is expected to give the stream's frame rate here, not a playback speed where 1.0 is
    // normal.
    EXPECT_HR(S_OK, pSeeking->GetRate(&dRate));
    EXPECT_EQ(dRate, c.dRate);
    pSeeking->Release();
    pFilter->NonDelegatingRelease();
  }
}

// The index of entry points the probe builds at Load goes to the pin with the description;
// a sidecar describes the stream without one.
TEST_F(FilterTest, TheProbesIndexGoesToThePin) {
  const DescribedFiles files = WriteDescribedFiles();
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::wstring path;
    ESourceKind kind;
    size_t cGroups;
    size_t cAudioFrames;
  } cases[] = {{files.video, ESourceKind::Video, 21, 0},
               {files.audio, ESourceKind::Audio, 0, 383},
               {files.described, ESourceKind::Other, 0, 0}};
  for (const Case& c : cases) {
    HRESULT hr = E_FAIL;
    CZelSourceControl* pFilter = CreateLoadedSource(c.path, &hr);
    ASSERT_HR(S_OK, hr);
    // The index is reached through the filter's stream, so it is read before the filter is
    // released.
    const CStreamIndex& index = pFilter->Stream()->StreamIndex();
    EXPECT_EQ(index.Kind(), c.kind);
    EXPECT_EQ(index.GroupHeaders().Count(), c.cGroups);
    EXPECT_EQ(index.SequenceHeaders().Count(), c.cGroups);
    EXPECT_EQ(index.AudioFrames().Count(), c.cAudioFrames);
    pFilter->NonDelegatingRelease();
  }
}

TEST_F(FilterTest, ControlInterfaceBeforeAndAfterLoad) {
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  // Before any Load the signal has nothing to set; the event Load creates starts clear.
  EXPECT_HR(S_OK, pFilter->SignalEndOfWriting());
  for (int v : {0, 1, -1, 0x7FFFFFFF}) EXPECT_HR(S_OK, pFilter->SetControlValue(v));
  const std::wstring path = MakeFile(L"a.aes");
  ASSERT_HR(S_OK, pFilter->Load(path.c_str(), nullptr));
  {
    // Acquired after Load, which creates the event. The inner scope drops the hold before the
    // filter is released.
    CWriteDoneHold hold = g_hWriteDoneEvent.Acquire();
    ASSERT_FALSE(hold.IsEmpty());
    // The signal given before Load returned S_OK but must not carry over to the new event.
    EXPECT_FALSE(hold.IsSet());
    EXPECT_HR(S_OK, pFilter->SignalEndOfWriting());
    EXPECT_TRUE(hold.IsSet());
  }
  pFilter->NonDelegatingRelease();
}

// Returns null, as CreateEvent does when it fails.
HANDLE FailingEventFactory() { return nullptr; }

TEST_F(FilterTest, LoadFailsWithoutAPinWhenTheEventCannotBeCreated) {
  const std::wstring path = MakeFile(L"a.ves");
  CZelSourceControl* pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  {
    // The override lasts for this scope only, which lets the second Load below create its event
    // and succeed on the same filter.
    CEventFactoryOverride failing(FailingEventFactory);
    // Any failure code is accepted; what matters is that no pin is left behind.
    EXPECT_TRUE(FAILED(pFilter->Load(path.c_str(), nullptr)));
  }
  EXPECT_EQ(pFilter->GetPinCount(), 0);
  EXPECT_HR(S_OK, pFilter->Load(path.c_str(), nullptr));
  EXPECT_EQ(pFilter->GetPinCount(), 1);
  pFilter->NonDelegatingRelease();
}

}  // namespace
