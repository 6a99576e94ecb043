// Windows only: the writer probing shared by the checks of one folder's files. One prober serves
// every check of a folder, reports each file's last close to its own check only, and is gone with
// its last user. A check that joins or leaves while the prober's thread is held (the test's
// pause) in the middle of a round is served, or never touched again, and the one being probed
// leaves once its probe is over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "../FollowSupport.h"
#include "Owners.h"
#include "TestFiles.h"
#include "core/WriterCheck.h"
#include "core/windows/FolderProber.h"

namespace {

CScopedHandle Open(const std::wstring& path, DWORD dwAccess) {
  return CScopedHandle(CreateFileW(path.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A file of the folder with a reader's handle, a writer's handle and its writer check.
struct CheckedFile {
  std::wstring path;
  CScopedHandle hRead;
  CScopedHandle hWrite;
  std::unique_ptr<CWriterCheck> pCheck;
};

bool Check(const CTempFolder& dir, const wchar_t* pszName, CheckedFile* pFile) {
  pFile->path = dir.File(pszName);
  if (!WriteFileBytes(pFile->path, NumberedBytes(16))) return false;
  pFile->hRead = Open(pFile->path, GENERIC_READ);
  pFile->hWrite = Open(pFile->path, GENERIC_WRITE);
  if (!pFile->hRead || !pFile->hWrite) return false;
  pFile->pCheck.reset(CWriterCheck::Create(pFile->hRead.Get(), pFile->path.c_str()));
  return pFile->pCheck && pFile->pCheck->Event();
}

// Another handle to an event, open past the check that owns it: shows any use after it left.
CScopedHandle Duplicate(HANDLE hEvent) {
  HANDLE hCopy = nullptr;
  DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &hCopy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  return CScopedHandle(hCopy);
}

// Holds the prober's thread before its next probe while it lives, unless resumed.
class CPause {
 public:
  CPause()
      : m_hPaused(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_hResume(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    CFolderProber::PauseBeforeProbeForTesting(m_hPaused.Get(), m_hResume.Get());
  }
  ~CPause() { Resume(); }
  HANDLE Paused() const { return m_hPaused.Get(); }
  // Lets the thread go on and ends the pauses.
  void Resume() {
    CFolderProber::PauseBeforeProbeForTesting(nullptr, nullptr);
    SetEvent(m_hResume.Get());
  }

 private:
  const CScopedHandle m_hPaused;
  const CScopedHandle m_hResume;
};

TEST(WindowsFolderProber, OneProberReportsEachCloseToItsOwnCheckAndGoesWithTheLast) {
  const int cBefore = CFolderProber::CountForTesting();
  {
    CTempFolder dir;
    ASSERT_TRUE(dir.IsValid());
    CheckedFile files[3];
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(Check(dir, (L"file" + std::to_wstring(i) + L".aes").c_str(), &files[i]));
    }
    EXPECT_EQ(CFolderProber::CountForTesting(), cBefore + 1) << "one prober for the folder";

    for (auto& f : files) f.pCheck->Arm();
    files[1].hWrite.Reset();
    EXPECT_EQ(WaitForSingleObject(files[1].pCheck->Event(), kPrompt), WAIT_OBJECT_0);
    for (int i : {0, 2}) {
      EXPECT_EQ(WaitForSingleObject(files[i].pCheck->Event(), kQuiet), WAIT_TIMEOUT)
          << "file " << i << " still has its writer";
    }
    EXPECT_EQ(WaitForSingleObject(files[1].pCheck->Event(), kQuiet), WAIT_TIMEOUT)
        << "reported once, then resting until armed again";
    files[1].pCheck->Arm();
    EXPECT_EQ(WaitForSingleObject(files[1].pCheck->Event(), kPrompt), WAIT_OBJECT_0);
    files[2].pCheck->Disarm();
    files[2].hWrite.Reset();
    EXPECT_EQ(WaitForSingleObject(files[2].pCheck->Event(), kQuiet), WAIT_TIMEOUT) << "disarmed";
    files[0].pCheck.reset();
    files[1].pCheck.reset();
    EXPECT_EQ(CFolderProber::CountForTesting(), cBefore + 1) << "the last check holds it";
  }
  EXPECT_EQ(CFolderProber::CountForTesting(), cBefore) << "gone with its last user";
}

TEST(WindowsFolderProber, ChecksJoiningAndLeavingWhileARoundIsHeld) {
  const int cBefore = CFolderProber::CountForTesting();
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  CheckedFile probed, leaving, joining;
  ASSERT_TRUE(Check(dir, L"probed.aes", &probed));
  ASSERT_TRUE(Check(dir, L"leaving.aes", &leaving));
  const CScopedHandle hLeft = Duplicate(leaving.pCheck->Event());
  ASSERT_TRUE(hLeft.IsValid());
  {
    CPause pause;
    probed.pCheck->Arm();  // the first entry: the round is held before its probe
    leaving.pCheck->Arm();
    ASSERT_EQ(WaitForSingleObject(pause.Paused(), kPrompt), WAIT_OBJECT_0);
    // Held: one check, armed and without a writer, leaves; one joins without a writer.
    leaving.hWrite.Reset();
    leaving.pCheck.reset();
    ASSERT_TRUE(Check(dir, L"joining.aes", &joining));
    joining.hWrite.Reset();
    joining.pCheck->Arm();
    pause.Resume();
    EXPECT_EQ(WaitForSingleObject(joining.pCheck->Event(), kPrompt), WAIT_OBJECT_0)
        << "a check that joined during a round is probed";
    EXPECT_EQ(WaitForSingleObject(hLeft.Get(), kQuiet), WAIT_TIMEOUT)
        << "a check that left is not touched";
    EXPECT_EQ(WaitForSingleObject(probed.pCheck->Event(), kQuiet), WAIT_TIMEOUT)
        << "its writer is open";
  }
  {
    // The check being probed leaves from another thread: it waits for that probe, which ends
    // once the pause does; no report reaches it afterwards.
    CPause pause;
    ASSERT_EQ(WaitForSingleObject(pause.Paused(), kPrompt), WAIT_OBJECT_0);
    const CScopedHandle hProbed = Duplicate(probed.pCheck->Event());
    ASSERT_TRUE(hProbed.IsValid());
    std::thread leaver([&probed] { probed.pCheck.reset(); });
    probed.hWrite.Reset();
    pause.Resume();
    leaver.join();
    // The probe held may have found the writer gone and reported before the check left.
    WaitForSingleObject(hProbed.Get(), 0);
    EXPECT_EQ(WaitForSingleObject(hProbed.Get(), kQuiet), WAIT_TIMEOUT) << "nothing after it left";
  }
  joining.pCheck.reset();
  EXPECT_EQ(CFolderProber::CountForTesting(), cBefore);
}

}  // namespace
