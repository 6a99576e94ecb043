// Natively a file can be replaced at its path while it is open: the description Load gives is of
// the file Load opened, since the probe reads the record's handle instead of opening the path
// again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHResult.h"
#include "core/SourceFile.h"
#include "core/StreamInfoProbe.h"

TEST(SourceFileReplaced, TheProbeDescribesTheFileThatWasOpened) {
  const std::vector<BYTE> clip = TestDataBytes(L"clip25.ves");
  ASSERT_FALSE(clip.empty());
  CTempFolder dir;
  const std::wstring path = dir.File(L"clip.ves");
  ASSERT_TRUE(WriteFileBytes(path, clip));
  SOURCE_STREAM_INFO opened;
  ASSERT_HR(S_OK, LoadStreamInfo(path.c_str(), &opened));

  CSourceFile source;
  ASSERT_HR(S_OK, source.Resolve(path.c_str()));
  ASSERT_HR(S_OK, source.Open());
  // Another file of another length now answers to the path (the platform's DeleteFileW refuses
  // an open file, as Windows does; the system's unlink does not).
  const std::string narrow(path.begin(), path.end());
  ASSERT_EQ(std::wstring(narrow.begin(), narrow.end()), path) << "an ASCII temporary path";
  ASSERT_EQ(unlink(narrow.c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(path, RepeatedBytes(clip, 2)));
  SOURCE_STREAM_INFO replaced;
  ASSERT_HR(S_OK, LoadStreamInfo(path.c_str(), &replaced));
  ASSERT_NE(replaced.llFrameCount, opened.llFrameCount);

  SOURCE_STREAM_INFO probed;
  ASSERT_HR(S_OK, LoadStreamInfo(&source, &probed, nullptr));
  EXPECT_EQ(probed.llFrameCount, opened.llFrameCount);
  EXPECT_EQ(probed.nFrameRateCode, opened.nFrameRateCode);
}
