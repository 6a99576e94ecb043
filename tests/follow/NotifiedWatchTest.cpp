// A growth wait on a reader that knows its file's path is served by change notifications (of the
// file on Linux, of its folder on Windows), one without the path (or with a path that cannot be
// watched) by polling; ending the watch, also by turning wake on growth off, stops being
// notified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FollowSupport.h"
#include "TestFiles.h"
#include "core/GrowingFile.h"
#include "core/WriteDoneEvent.h"
#include "TestHResult.h"

namespace {

TEST(NotifiedWatch, NotifiedWithAWatchablePathPolledOtherwise) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::wstring path = dir.File(L"watched.ves");
  ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(16)));
  const std::wstring missing = dir.File(L"gone.ves");
  const std::wstring elsewhere = dir.File(L"gone") + L"/watched.ves";
  struct Case {
    const char* name;
    const wchar_t* pszPath;
    bool bNotified;
  };
  const Case cases[] = {
      {"the file's path", path.c_str(), true},
      {"no path", nullptr, false},
      {"a path that names no file", missing.c_str(), kFolderIsWatched},
      {"a path in a folder that is not there", elsewhere.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_hWriteDoneEvent.Clear();
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    HANDLE hFile = nullptr;
    ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
    CGrowingFileReader reader;
    reader.Attach(hFile, 0, c.pszPath);
    reader.SetFollow(true, false);
    reader.SetWaitMilliseconds(20);
    EXPECT_FALSE(reader.GrowthWatchIsNotified());  // begun by the first wait only
    BYTE buffer[64];
    DWORD cb = 0;
    EXPECT_EQ(reader.ReadBlock(buffer, sizeof(buffer), &cb), READ_TIMED_OUT);
    EXPECT_EQ(reader.GrowthWatchIsNotified(), c.bNotified);
    reader.SetFollow(false, false);
    EXPECT_FALSE(reader.GrowthWatchIsNotified());
  }
  g_hWriteDoneEvent.Clear();
}

}  // namespace
