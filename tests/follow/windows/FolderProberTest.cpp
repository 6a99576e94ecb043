// Windows only: the writer probing shared by the checks of one folder's files. One prober serves
// every check of a folder, reports each file's last close to its own check only, and is gone with
// its last user. An entry that joins or leaves while the prober's thread is held (the test's
// pause) in the middle of a round is probed, or never again, and the one being probed leaves
// once its probe is over.
#include <gtest/gtest.h>

#include <atomic>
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

// An entry that counts its probes and answers as told.
class CCountingEntry : public CFolderProber::CEntry {
 public:
  bool HasWriter() override {
    ++m_cProbes;
    return m_bWriter;
  }
  std::atomic<int> m_cProbes{0};
  std::atomic<bool> m_bWriter{true};
};

TEST(WindowsFolderProber, EntriesJoiningAndLeavingWhileARoundIsHeld) {
  const int cBefore = CFolderProber::CountForTesting();
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  CFolderProber* const pProber = CFolderProber::Acquire(dir.File(L"any.aes").c_str());
  ASSERT_NE(pProber, nullptr);
  CCountingEntry probed, leaving, joining;
  const CScopedHandle hProbed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const CScopedHandle hLeaving(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const CScopedHandle hJoining(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(pProber->AddEntry(&probed, hProbed.Get()));
  ASSERT_TRUE(pProber->AddEntry(&leaving, hLeaving.Get()));
  {
    CPause pause;
    leaving.m_bWriter = false;
    pProber->Arm(&probed);  // the first entry: the round is held before its probe
    pProber->Arm(&leaving);
    ASSERT_EQ(WaitForSingleObject(pause.Paused(), kPrompt), WAIT_OBJECT_0);
    // Held: an armed entry whose writer is gone leaves (not being probed, at once); one joins.
    pProber->RemoveEntry(&leaving);
    const int cLeft = leaving.m_cProbes;
    joining.m_bWriter = false;
    ASSERT_TRUE(pProber->AddEntry(&joining, hJoining.Get()));
    pProber->Arm(&joining);
    pause.Resume();
    EXPECT_EQ(WaitForSingleObject(hJoining.Get(), kPrompt), WAIT_OBJECT_0)
        << "an entry that joined during a round is probed";
    EXPECT_EQ(WaitForSingleObject(hLeaving.Get(), kQuiet), WAIT_TIMEOUT);
    EXPECT_EQ(leaving.m_cProbes, cLeft) << "an entry that left is not probed";
    EXPECT_EQ(WaitForSingleObject(hProbed.Get(), 0), WAIT_TIMEOUT) << "its writer is there";
  }
  {
    // The entry being probed leaves from another thread: the removal waits for that probe.
    CPause pause;
    ASSERT_EQ(WaitForSingleObject(pause.Paused(), kPrompt), WAIT_OBJECT_0);
    std::atomic<bool> bRemoved{false};
    std::thread leaver([&] {
      pProber->RemoveEntry(&probed);
      bRemoved = true;
    });
    Sleep(kQuiet);
    EXPECT_FALSE(bRemoved) << "removed while its probe is held";
    pause.Resume();
    leaver.join();
    const int cLeft = probed.m_cProbes;
    Sleep(kQuiet);
    EXPECT_EQ(probed.m_cProbes, cLeft) << "not probed after it left";
  }
  pProber->RemoveEntry(&joining);
  pProber->Release();
  EXPECT_EQ(CFolderProber::CountForTesting(), cBefore);
}

}  // namespace
