// The end-of-writing event cannot be created: Load reports why, creates no pin, keeps no file
// open, and the filter loads once events can be had again.
#include "FaultSupport.h"

#include "TestSeams.h"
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
      EXPECT_HR(pFilter->Load(path.c_str(), nullptr), c.hrExpected);
    }
    EXPECT_EQ(pFilter->GetPinCount(), 0);
    LPOLESTR pName = reinterpret_cast<LPOLESTR>(&pName);
    EXPECT_HR(pFilter->GetCurFile(&pName, nullptr), S_OK);
    EXPECT_EQ(pName, nullptr);
    // Nothing holds the file: it can be deleted and written again.
    EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(3 * kAudioBlock)));
    EXPECT_HR(pFilter->Load(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(pFilter->GetPinCount(), 1);
    EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  }
}

}  // namespace
