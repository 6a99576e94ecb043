// Windows only: the folder's watcher shared by the readers of its files. One watcher serves
// every notifier and writer check of a folder, reports each file's growth and last close to its
// own reader only, and is gone with its last user. A reader that joins or leaves while the
// watcher handles a change (held there by the test's pause) is served, or never touched again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../FollowSupport.h"
#include "Owners.h"
#include "TestFiles.h"
#include "core/GrowthWatch.h"
#include "core/WriterCheck.h"
#include "core/windows/FolderWatcher.h"

namespace {

CScopedHandle Open(const std::wstring& path, DWORD dwAccess) {
  return CScopedHandle(CreateFileW(path.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Append(const std::wstring& path, DWORD cb) {
  const CScopedHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::vector<BYTE> bytes(cb, 0x5A);
  DWORD done = 0;
  return h.IsValid() && WriteFile(h.Get(), bytes.data(), cb, &done, nullptr) && done == cb;
}

// A file of the folder with a reader's handle and its growth notifier.
struct WatchedFile {
  std::wstring path;
  CScopedHandle hRead;
  std::unique_ptr<CGrowthNotifier> pNotifier;
};

bool Watch(const CTempFolder& dir, const wchar_t* pszName, WatchedFile* pFile) {
  pFile->path = dir.File(pszName);
  if (!WriteFileBytes(pFile->path, NumberedBytes(16))) return false;
  pFile->hRead = Open(pFile->path, GENERIC_READ);
  if (!pFile->hRead) return false;
  pFile->pNotifier.reset(CGrowthNotifier::Create(pFile->hRead.Get(), pFile->path.c_str()));
  return pFile->pNotifier && pFile->pNotifier->IsNotified() && pFile->pNotifier->Event();
}

// Holds the watcher's change thread in its pause while it lives.
class CPause {
 public:
  CPause()
      : m_hPaused(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_hResume(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    CFolderWatcher::PauseAfterChangeForTesting(m_hPaused.Get(), m_hResume.Get());
  }
  ~CPause() {
    CFolderWatcher::PauseAfterChangeForTesting(nullptr, nullptr);
    SetEvent(m_hResume.Get());
  }
  HANDLE Paused() const { return m_hPaused.Get(); }
  // Lets the thread go on and ends the pauses.
  void Resume() {
    CFolderWatcher::PauseAfterChangeForTesting(nullptr, nullptr);
    SetEvent(m_hResume.Get());
  }

 private:
  const CScopedHandle m_hPaused;
  const CScopedHandle m_hResume;
};

TEST(WindowsFolderWatcher, OneWatcherReportsEachFileToItsOwnReaderAndGoesWithTheLast) {
  const int cBefore = CFolderWatcher::CountForTesting();
  {
    CTempFolder dir;
    ASSERT_TRUE(dir.IsValid());
    WatchedFile files[4];
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(Watch(dir, (L"file" + std::to_wstring(i) + L".aes").c_str(), &files[i]));
    }
    const std::wstring writerPath = files[0].path;
    const CScopedHandle hWrite = Open(writerPath, GENERIC_WRITE);
    ASSERT_TRUE(hWrite.IsValid());
    const std::unique_ptr<CWriterCheck> check(
        CWriterCheck::Create(files[0].hRead.Get(), writerPath.c_str()));
    ASSERT_TRUE(check && check->Event());
    EXPECT_EQ(CFolderWatcher::CountForTesting(), cBefore + 1) << "one watcher for the folder";

    for (auto& f : files) f.pNotifier->Arm(17);
    ASSERT_TRUE(Append(files[2].path, 4));
    EXPECT_EQ(WaitForSingleObject(files[2].pNotifier->Event(), kPrompt), WAIT_OBJECT_0);
    for (int i : {0, 1, 3}) {
      EXPECT_EQ(WaitForSingleObject(files[i].pNotifier->Event(), kQuiet), WAIT_TIMEOUT)
          << "file " << i << " did not grow";
    }
    // Reported once: the watcher disarmed the entry when it set the event.
    ASSERT_TRUE(Append(files[2].path, 4));
    EXPECT_EQ(WaitForSingleObject(files[2].pNotifier->Event(), kQuiet), WAIT_TIMEOUT);
    // An armed size not reached yet is not reported.
    files[1].pNotifier->Arm(100);
    ASSERT_TRUE(Append(files[1].path, 4));
    EXPECT_EQ(WaitForSingleObject(files[1].pNotifier->Event(), kQuiet), WAIT_TIMEOUT);
    ASSERT_TRUE(Append(files[1].path, 80));
    EXPECT_EQ(WaitForSingleObject(files[1].pNotifier->Event(), kPrompt), WAIT_OBJECT_0);
    for (auto& f : files) f.pNotifier->Disarm();

    check->Arm();
    EXPECT_EQ(WaitForSingleObject(check->Event(), kQuiet), WAIT_TIMEOUT) << "a writer is open";
    for (auto& f : files) f.pNotifier.reset();
    EXPECT_EQ(CFolderWatcher::CountForTesting(), cBefore + 1) << "the writer check holds it";
  }
  EXPECT_EQ(CFolderWatcher::CountForTesting(), cBefore) << "gone with its last user";
}

TEST(WindowsFolderWatcher, ReadersJoiningAndLeavingWhileAChangeIsHandled) {
  const int cBefore = CFolderWatcher::CountForTesting();
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  WatchedFile staying, leaving, joining;
  ASSERT_TRUE(Watch(dir, L"staying.aes", &staying));
  ASSERT_TRUE(Watch(dir, L"leaving.aes", &leaving));
  // The leaving reader's event, kept open past its notifier, shows any use after it left.
  HANDLE hLeft = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), leaving.pNotifier->Event(), GetCurrentProcess(),
                              &hLeft, 0, FALSE, DUPLICATE_SAME_ACCESS));
  const CScopedHandle hLeftEvent(hLeft);
  staying.pNotifier->Arm(17);

  {
    CPause pause;
    ASSERT_TRUE(Append(leaving.path, 4));
    ASSERT_TRUE(Append(staying.path, 4));
    ASSERT_EQ(WaitForSingleObject(pause.Paused(), kPrompt), WAIT_OBJECT_0);
    // The thread is between a change and the scan of the sizes: one reader, armed at a size its
    // file has, leaves; one joins with a size already there; neither waits for the thread.
    leaving.pNotifier->Arm(17);
    leaving.pNotifier.reset();
    leaving.hRead.Reset();
    ASSERT_TRUE(Watch(dir, L"joining.aes", &joining));
    joining.pNotifier->Arm(16);
    pause.Resume();
    EXPECT_EQ(WaitForSingleObject(staying.pNotifier->Event(), kPrompt), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(joining.pNotifier->Event(), kPrompt), WAIT_OBJECT_0)
        << "the scan after the change covers a reader that joined before it";
    EXPECT_EQ(WaitForSingleObject(hLeftEvent.Get(), kQuiet), WAIT_TIMEOUT)
        << "a reader that left is not touched";
  }

  {
    // The last readers leave while the thread is held after a change: the watcher's end does not
    // wait for the pause.
    CPause pause;
    staying.pNotifier->Arm(100);
    ASSERT_TRUE(Append(staying.path, 4));
    ASSERT_EQ(WaitForSingleObject(pause.Paused(), kPrompt), WAIT_OBJECT_0);
    staying.pNotifier.reset();
    joining.pNotifier.reset();
    EXPECT_EQ(CFolderWatcher::CountForTesting(), cBefore);
  }
}

}  // namespace
