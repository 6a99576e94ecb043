// Linux only: the writer check finds writers by the file's path (the module sees handles, not
// descriptors), so without a path no writer can be seen, and a reader that ends at the last
// writer's close waits on as by default. (On Windows the probe reopens the reader's own handle
// and needs no path.)
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "TestHResult.h"
#include "core/GrowingFile.h"
#include "core/StreamStatus.h"
#include "core/WriteDoneEvent.h"

namespace {

TEST(PosixWriterCheck, WithoutAPathNoWriterIsSeen) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::wstring path = dir.File(L"unseen.ves");
  ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(16)));
  g_hWriteDoneEvent.Clear();
  ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
  HANDLE hFile = nullptr;
  ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
  {
    CGrowingFileReader reader;
    reader.Attach(hFile, 0, nullptr);
    reader.SetEndOnWriterClose(true);
    reader.SetWaitMilliseconds(50);
    BYTE buffer[64];
    DWORD cb = 0;
    EXPECT_HR(READ_TIMED_OUT, reader.ReadBlock(buffer, sizeof(buffer), &cb));
    EXPECT_FALSE(reader.WriteDone());
  }
  g_hWriteDoneEvent.Clear();
}

}  // namespace
