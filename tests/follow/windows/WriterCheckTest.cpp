// Windows only: the writer check's own thread. Armed, it reports (Event) that no handle writes the
// file once the last writer has closed it, and never while one still writes; before its first
// arming it reports nothing; a thread parked after a long disarmed spell wakes at the next arming.
// A wait therefore sees the close without probing itself.
#include <gtest/gtest.h>

#include <memory>

#include "../FollowSupport.h"
#include "Owners.h"
#include "TestFiles.h"
#include "core/WriterCheck.h"

namespace {

// Long enough for the thread to probe several times.
const DWORD kSeveralProbes = 300;

CScopedHandle Open(const std::wstring& path, DWORD dwAccess) {
  return CScopedHandle(CreateFileW(path.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(WindowsWriterCheck, ItsThreadReportsTheLastCloseOnlyWhileArmed) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::wstring path = dir.File(L"watched.aes");
  ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(16)));
  const CScopedHandle hRead = Open(path, GENERIC_READ);
  ASSERT_TRUE(hRead.IsValid());
  CScopedHandle hWrite = Open(path, GENERIC_WRITE);
  CScopedHandle hSecond = Open(path, GENERIC_WRITE);
  ASSERT_TRUE(hWrite.IsValid() && hSecond.IsValid());
  const std::unique_ptr<CWriterCheck> check(CWriterCheck::Create(hRead.Get(), path.c_str()));
  ASSERT_TRUE(check);
  const HANDLE hGone = check->Event();
  ASSERT_NE(hGone, nullptr);

  hWrite.Reset();
  hSecond.Reset();
  EXPECT_EQ(WaitForSingleObject(hGone, kSeveralProbes), WAIT_TIMEOUT) << "never armed";

  hWrite = Open(path, GENERIC_WRITE);
  hSecond = Open(path, GENERIC_WRITE);
  ASSERT_TRUE(hWrite.IsValid() && hSecond.IsValid());
  check->Arm();
  EXPECT_EQ(WaitForSingleObject(hGone, kSeveralProbes), WAIT_TIMEOUT) << "two writers";
  hWrite.Reset();
  EXPECT_EQ(WaitForSingleObject(hGone, kSeveralProbes), WAIT_TIMEOUT) << "one writer left";
  EXPECT_TRUE(check->HasWriter());
  hSecond.Reset();
  EXPECT_EQ(WaitForSingleObject(hGone, kPrompt), WAIT_OBJECT_0) << "armed, no writer";
  EXPECT_FALSE(check->HasWriter());
  check->Disarm();

  // Disarmed longer than the thread waits before it parks; an arming wakes it.
  Sleep(1500);
  check->Arm();
  EXPECT_EQ(WaitForSingleObject(hGone, kPrompt), WAIT_OBJECT_0) << "armed again after parking";
  check->Disarm();
}

}  // namespace
