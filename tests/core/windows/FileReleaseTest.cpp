// Windows only, because the sharing rule that refuses to delete an open file and the read-only
// attribute are Windows file-system behaviour: the reader gives its file back however it ends,
// and a read-only file opens.
#include "core/GrowingFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include "TestHResult.h"

namespace {

// Deleting the file is the detector for a handle still open: DeleteFileW must fail while a reader
// is attached and succeed after the end each case names. The second test needs no reader and
// closes the raw handle itself.
enum class EEnd { Destroyed, Closed, EndOfStream };

TEST(FileRelease, TheFileCanBeDeletedOnceTheReaderLetsGo) {
  CTempFolder folder;
  ASSERT_TRUE(folder.IsValid());
  struct Case {
    const char* name;
    EEnd end;
  } cases[] = {{"destroyed before the end", EEnd::Destroyed},
               {"closed", EEnd::Closed},
               {"read to the end", EEnd::EndOfStream}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = folder.File(L"release.ves");
    ASSERT_TRUE(WriteFileBytes(path, PatternBytes(40)));
    g_hWriteDoneEvent.Clear();
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    {
      CGrowingFileReader reader;
      HANDLE hFile = nullptr;
      ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
      reader.Attach(hFile);
      EXPECT_FALSE(DeleteFileW(path.c_str()));  // no delete sharing while it is open
      // The code tells a sharing refusal from other failures, such as a wrong path.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      if (c.end == EEnd::Closed) reader.Close();
      if (c.end == EEnd::EndOfStream) {
        // Signalled before the loop, so that the reader can report the end instead of expecting
        // more data; 40 bytes need at least three reads of 16.
        g_hWriteDoneEvent.Signal();
        BYTE buffer[16];
        DWORD cb = 0;
        HRESULT hr = S_OK;
        while (hr == S_OK) hr = reader.ReadBlock(buffer, sizeof(buffer), &cb);
        EXPECT_HR(READ_END_OF_STREAM, hr);
      }
      // Deleting while the reader still exists proves that the end itself, not the destructor,
      // released the file.
      if (c.end != EEnd::Destroyed) {
        EXPECT_TRUE(DeleteFileW(path.c_str()));
      }
    }
    if (c.end == EEnd::Destroyed) {
      EXPECT_TRUE(DeleteFileW(path.c_str()));
    }
  }
  g_hWriteDoneEvent.Clear();
}

TEST(FileRelease, ReadOnlyFileOpensForReading) {
  CTempFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::wstring path = folder.File(L"readonly.ves");
  ASSERT_TRUE(WriteFileBytes(path, PatternBytes(16)));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Probes whether the attribute is enforced here, since opening for reading proves little where
  // writing is also granted.
  const HANDLE hWritable =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const bool bWriteRefused = hWritable == INVALID_HANDLE_VALUE;
  if (!bWriteRefused) CloseHandle(hWritable);

  HANDLE hFile = nullptr;
  const HRESULT hr = OpenSourceFile(path.c_str(), &hFile);
  if (hFile) CloseHandle(hFile);
  // Windows refuses to delete a read-only file, so the attribute is reset before the check,
  // whatever hr holds.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_HR(S_OK, hr);
  if (!bWriteRefused) {
    GTEST_SKIP() << "this file system lets a read-only file be opened for writing";
  }
}

}  // namespace
