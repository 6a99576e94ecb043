// The end-of-writing event against other filters and against failures: a signal is never lost
// to another filter's construction or Load, and an event that cannot be created makes Load report
// why, create no pin and keep no file open, and the filter loads once events can be had again.
#include "FaultSupport.h"

#include "TestSeams.h"
#include "core/StreamStatus.h"
#include "core/WriteDoneEvent.h"
#include "TestHResult.h"

namespace {

HANDLE NoSystemResources() {
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return nullptr;
}

HANDLE NoReason() {
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

TEST_F(FaultTest, LoadReportsAnEventThatCannotBeCreated) {
  struct Case {
    const char* name;
    CWriteDoneSlot::PFN_CREATE_EVENT pfnCreate;
    HRESULT hrExpected;
  } const cases[] = {
      {"with the system's reason", NoSystemResources,
       HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES)},
      {"without a reason", NoReason, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = MakeFile(L"noevent.aes", 3 * kAudioBlock);
    CZelSourceControl* pFilter = CreateSourceFilter();
    ASSERT_NE(pFilter, nullptr);
    {
      CEventFactoryOverride failing(c.pfnCreate);
      EXPECT_HR(c.hrExpected, pFilter->Load(path.c_str(), nullptr));
    }
    EXPECT_EQ(pFilter->GetPinCount(), 0);
    LPOLESTR pName = reinterpret_cast<LPOLESTR>(&pName);
    EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, nullptr));
    EXPECT_EQ(pName, nullptr);
    // Nothing holds the file: it can be deleted and written again.
    EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(3 * kAudioBlock)));
    EXPECT_HR(S_OK, pFilter->Load(path.c_str(), nullptr));
    EXPECT_EQ(pFilter->GetPinCount(), 1);
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  }
}

using SignalFaultTest = PlaybackFaultTest;

// A's reader waits at the end of its file; then another filter is created (its construction
// empties the process's slot) and kept, released at once, or fails its Load. A's signal still
// ends A's stream at once, not after the reader's 30 s wait.
TEST_F(SignalFaultTest, ASignalReachesItsFilterAfterAnotherFilterWasCreated) {
  enum class EOther { Kept, Released, FailedLoad };
  const struct {
    const char* name;
    EOther other;
  } cases[] = {{"kept", EOther::Kept},
               {"released at once", EOther::Released},
               {"with a failed Load", EOther::FailedLoad}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = MakeFile(L"first.aes", 3 * kAudioBlock);
    Play(path);
    ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
    WaitForSamplesThenWait(3);
    CZelSourceControl* pOther = CreateSourceFilter();
    ASSERT_NE(pOther, nullptr);
    if (c.other == EOther::FailedLoad) {
      EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                pOther->Load(m_dir.File(L"absent.aes").c_str(), nullptr));
    }
    if (c.other != EOther::Kept) {
      EXPECT_EQ(pOther->NonDelegatingRelease(), 0u);
      pOther = nullptr;
    }
    const ULONGLONG t0 = GetTickCount64();
    ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
    LONG_PTR p1 = 0;
    EXPECT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, 3000, &p1)) << "the signal was lost";
    EXPECT_LT(SecondsSince(t0), 3.0);
    EXPECT_EQ(p1, static_cast<LONG_PTR>(READ_END_OF_STREAM));
    if (pOther) {
      EXPECT_EQ(pOther->NonDelegatingRelease(), 0u);
    }
    ReleaseAll();
  }
}

// A is signalled before its reader reaches the end; then another filter loads a file of its own
// (its new, unset event takes the slot). The signal A was given still ends A's stream.
TEST_F(SignalFaultTest, ASignalIsNotUndoneByAnotherFiltersLoad) {
  const std::wstring path = MakeFile(L"signalled.aes", 3 * kAudioBlock + 100);
  Play(path);
  ASSERT_HR(S_OK, m_pSource->SignalEndOfWriting());
  HRESULT hr = E_FAIL;
  CZelSourceControl* pOther = CreateLoadedSource(MakeFile(L"other.aes", 1000), &hr);
  ASSERT_NE(pOther, nullptr) << hr;
  ASSERT_TRUE(SUCCEEDED(m_graph.Run()));
  EXPECT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kGenerous)) << "the signal was undone";
  EXPECT_TRUE(m_pSink->Bytes() == NumberedBytes(3 * kAudioBlock + 100));
  EXPECT_EQ(pOther->NonDelegatingRelease(), 0u);
}

}  // namespace
