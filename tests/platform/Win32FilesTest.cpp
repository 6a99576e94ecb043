// Files through the Win32 API: creation dispositions and their last errors, reads and writes,
// the file pointer and size, reads at and past the end, the errors of missing paths, folders and
// read-only files, sharing between handles, non-ASCII names, and the folder operations.
#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zeltest::CTempFile;
using zeltest::UniqueTempPath;

namespace {

// Includes delete sharing, so a handle opened with this mode does not block a second open or a
// deletion of the same file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Returns a raw handle that the caller must close. Nothing runs after CreateFileW, so on failure,
// which is INVALID_HANDLE_VALUE, the last error is still there for the caller to read.
HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes at the current file pointer and moves it forward by the size of the data. The ASSERT
// macros only leave this helper: a failure marks the test as failed, but the calling test goes on.
void WriteAll(HANDLE h, const std::string& data) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  ASSERT_EQ(written, data.size());
}

std::string ReadUpTo(HANDLE h, DWORD count) {
  std::string buffer(count, '\0');
  // Starts at a value no test asks for, so a ReadFile that leaves the count unwritten is noticed.
  DWORD read = 0xDEADBEEF;
  EXPECT_TRUE(ReadFile(h, &buffer[0], count, &read, nullptr));
  // A count above the request can't be real, so it gives an empty string. Without this check, a
  // count left at its starting value would grow the buffer to more than three billion bytes.
  buffer.resize(read <= count ? read : 0);
  return buffer;
}

// Opens with no sharing at all, so the handle has to be closed before a test can open the file
// again. The scoped handle does that on return. CREATE_ALWAYS replaces any earlier content.
void CreateWith(const wchar_t* path, const std::string& data) {
  CScopedHandle h(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS));
  ASSERT_TRUE(h.IsValid()) << GetLastError();
  WriteAll(h.Get(), data);
}

// Returns the new position counted from the start of the file, whichever method was used. A
// distance of 0 with FILE_CURRENT therefore just asks where the pointer is. The -1 in the result
// shows up if the call fails to fill it in.
LONGLONG Seek(HANDLE h, LONGLONG distance, DWORD method) {
  LARGE_INTEGER d, now;
  d.QuadPart = distance;
  now.QuadPart = -1;
  EXPECT_TRUE(SetFilePointerEx(h, d, &now, method));
  return now.QuadPart;
}

}  // namespace

// One handle is used throughout, and each expected position follows from the step before it, so
// the steps can't be reordered or removed one at a time.
TEST(Win32Files, WriteSeekReadAndSize) {
  CTempFile file(L"rw.bin");
  CScopedHandle h(Open(file.Path(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW));
  ASSERT_TRUE(h.IsValid()) << GetLastError();
  WriteAll(h.Get(), "0123456789");

  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h.Get(), &size));
  EXPECT_EQ(size.QuadPart, 10);
  // Writing ten bytes left the pointer at 10, which is also the end of the file.
  EXPECT_EQ(Seek(h.Get(), 0, FILE_CURRENT), 10);
  EXPECT_EQ(Seek(h.Get(), 2, FILE_BEGIN), 2);
  EXPECT_EQ(ReadUpTo(h.Get(), 3), "234");
  // The read of three bytes from offset 2 ended at 5, so one byte further is 6. Four bytes remain
  // from there, although the next read asks for 100.
  EXPECT_EQ(Seek(h.Get(), 1, FILE_CURRENT), 6);
  EXPECT_EQ(ReadUpTo(h.Get(), 100), "6789") << "a short read returns what there is";
  // FILE_END counts from the size: 10 - 3 = 7. The two bytes read from there are '7' and '8'.
  EXPECT_EQ(Seek(h.Get(), -3, FILE_END), 7);
  EXPECT_EQ(ReadUpTo(h.Get(), 2), "78");

  // SetEndOfFile cuts the file at the current pointer, so the seek decides the new size: ten bytes
  // become four.
  EXPECT_EQ(Seek(h.Get(), 4, FILE_BEGIN), 4);
  ASSERT_TRUE(SetEndOfFile(h.Get()));
  ASSERT_TRUE(GetFileSizeEx(h.Get(), &size));
  EXPECT_EQ(size.QuadPart, 4);
  EXPECT_TRUE(FlushFileBuffers(h.Get()));
  // Starts non-zero to prove that GetFileSize writes the upper half of the size even when that
  // half is 0.
  DWORD high = 0xFFFF;
  EXPECT_EQ(GetFileSize(h.Get(), &high), 4u);
  EXPECT_EQ(high, 0u);
}

TEST(Win32Files, ReadAtOrPastTheEndSucceedsWithZeroBytes) {
  CTempFile file(L"eof.bin");
  CreateWith(file.Path(), "abc");
  CScopedHandle h(Open(file.Path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(ReadUpTo(h.Get(), 3), "abc");
  // The offsets are the exact end of a three-byte file, a place well past it, and 5 GiB, which
  // does not fit in 32 bits and so would expose a position cut to its low half. Seeking past the
  // end is allowed; only the read shows that nothing is there.
  for (LONGLONG at : {3LL, 1000LL, 5LL * 1024 * 1024 * 1024}) {
    EXPECT_EQ(Seek(h.Get(), at, FILE_BEGIN), at);
    char one = 'x';
    DWORD read = 0xDEADBEEF;
    EXPECT_TRUE(ReadFile(h.Get(), &one, 1, &read, nullptr)) << at;
    EXPECT_EQ(read, 0u) << at;
  }
  // A read of zero bytes needs no buffer, so null is accepted, and the count must still be
  // written.
  DWORD read = 0xDEADBEEF;
  EXPECT_TRUE(ReadFile(h.Get(), nullptr, 0, &read, nullptr));
  EXPECT_EQ(read, 0u);
}

TEST(Win32Files, SeekBeforeTheStartFails) {
  CTempFile file(L"seek.bin");
  CreateWith(file.Path(), "abc");
  CScopedHandle h(Open(file.Path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  LARGE_INTEGER d, now;
  d.QuadPart = -1;
  SetLastError(0);
  EXPECT_FALSE(SetFilePointerEx(h.Get(), d, &now, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // The file has three bytes, so four back from the end is position -1.
  d.QuadPart = -4;
  EXPECT_FALSE(SetFilePointerEx(h.Get(), d, &now, FILE_END));
  // The handle was opened at 0 and both moves failed, so the pointer must still be at 0.
  EXPECT_EQ(Seek(h.Get(), 0, FILE_CURRENT), 0) << "a failed seek leaves the pointer";
  d.QuadPart = 0;
  // The methods run from 0 (FILE_BEGIN) to 2 (FILE_END), so 3 is the first invalid one. The
  // distance is 0 here, which leaves the method as the only thing to refuse.
  EXPECT_FALSE(SetFilePointerEx(h.Get(), d, &now, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Win32Files, CreationDispositionsAndTheirLastErrors) {
  // One row for each disposition with the file absent or present. A present file holds the five
  // bytes of "hello", so a size of 5 afterwards means the content was kept and 0 means it was
  // created empty or cut.
  struct Case {
    const char* name;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD lastError;
    LONGLONG sizeAfter;  // -1: no file afterwards
  };
  const Case cases[] = {
      {"create new, absent", false, CREATE_NEW, true, ERROR_SUCCESS, 0},
      {"create new, present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, 5},
      {"create always, absent", false, CREATE_ALWAYS, true, ERROR_SUCCESS, 0},
      {"create always, present", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
      {"open existing, absent", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {"open existing, present", true, OPEN_EXISTING, true, ERROR_SUCCESS, 5},
      {"open always, absent", false, OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
      {"open always, present", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 5},
      {"truncate existing, absent", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {"truncate existing, present", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    CTempFile file(L"disp.bin");
    if (c.exists) CreateWith(file.Path(), "hello");
    // A non-zero leftover, so that an expected error can only match if the open itself set it.
    SetLastError(0xBAD);
    CScopedHandle h(
        Open(file.Path(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, c.disposition));
    // Saved at once, because the checks and calls below may change the last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(h.IsValid(), c.opens) << c.name;
    EXPECT_EQ(h.Get() == nullptr, false) << c.name << ": failure is INVALID_HANDLE_VALUE, not NULL";
    // The two "always" dispositions succeed on a present file and still report
    // ERROR_ALREADY_EXISTS, so some successful opens are compared too. For a plain success the
    // last error is not checked.
    if (!c.opens || c.lastError != ERROR_SUCCESS) {
      EXPECT_EQ(error, c.lastError) << c.name;
    }
    // Must come before the reopening below: that open shares reading only, so it would be refused
    // while this handle with write access existed.
    h.Reset();
    const DWORD attributes = GetFileAttributesW(file.Path());
    // Both sides are booleans: the file must be missing exactly when the row says -1.
    EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES, c.sizeAfter < 0) << c.name;
    if (c.sizeAfter >= 0) {
      CScopedHandle r(Open(file.Path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
      LARGE_INTEGER size;
      ASSERT_TRUE(GetFileSizeEx(r.Get(), &size)) << c.name;
      EXPECT_EQ(size.QuadPart, c.sizeAfter) << c.name;
    }
  }
}

TEST(Win32Files, UnopenablePathsGiveTheWindowsErrors) {
  const std::wstring folder = UniqueTempPath(L"dir");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // Only the last part of this path is missing, while the next path also lacks a folder on the
  // way. Windows tells the two apart as "file not found" and "path not found".
  const std::wstring missingFile = folder + L"/absent.ves";
  const std::wstring missingFolder = folder + L"/nothere/absent.ves";
  struct Case {
    const wchar_t* path;
    DWORD access;
    DWORD error;
  };
  // Open passes no FILE_FLAG_BACKUP_SEMANTICS, without which CreateFileW refuses a folder with
  // access denied, whether reading or writing is asked for.
  const Case cases[] = {
      {missingFile.c_str(), GENERIC_READ, ERROR_FILE_NOT_FOUND},
      {missingFolder.c_str(), GENERIC_READ, ERROR_PATH_NOT_FOUND},
      {folder.c_str(), GENERIC_READ, ERROR_ACCESS_DENIED},
      {folder.c_str(), GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {L"", GENERIC_READ, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // Kept as a raw handle because failure is expected; if an open succeeds after all, the handle
    // is closed by hand below so that it can't block removing the folder.
    HANDLE h = Open(c.path, c.access, kShareAll, OPEN_EXISTING);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << std::wstring(c.path).size();
    EXPECT_EQ(GetLastError(), c.error) << std::wstring(c.path).size();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_EQ(GetFileAttributesW(missingFile.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(missingFolder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(missingFile.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(folder.c_str())) << "a folder is not deleted as a file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Works only on an empty folder, so it also shows that none of the failed calls left anything
  // behind.
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

// The file itself allows both reading and writing, so each refusal comes from the access asked for
// when that handle was opened.
TEST(Win32Files, AccessRightsAreEnforcedPerHandle) {
  CTempFile file(L"access.bin");
  CreateWith(file.Path(), "data");
  char one;
  DWORD n = 0;
  {
    CScopedHandle w(Open(file.Path(), GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    ASSERT_TRUE(w.IsValid());
    SetLastError(0);
    EXPECT_FALSE(ReadFile(w.Get(), &one, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  CScopedHandle r(Open(file.Path(), GENERIC_READ, kShareAll, OPEN_EXISTING));
  ASSERT_TRUE(r.IsValid());
  SetLastError(0);
  EXPECT_FALSE(WriteFile(r.Get(), "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Changing the size counts as writing, so a read-only handle can't do it either.
  EXPECT_FALSE(SetEndOfFile(r.Get()));
}

// Opening a read-only file for writing is refused on Windows too, but Wine running as root lets
// it through; the native tests check that refusal.
TEST(Win32Files, ReadOnlyAttributeAllowsReadingAndRefusesDeletion) {
  CTempFile file(L"readonly.bin");
  CreateWith(file.Path(), "data");
  // Set only after the content is written, because the attribute stands in the way of opening the
  // file for writing.
  ASSERT_TRUE(SetFileAttributesW(file.Path(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(file.Path()) & FILE_ATTRIBUTE_READONLY, 0u);
  {
    // The inner scope closes this handle before the deletion below. Otherwise the open handle,
    // which does not share deletion, could be the reason for the refusal instead of the attribute.
    CScopedHandle r(
        Open(file.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_TRUE(r.IsValid()) << "reading only works on a read-only file";
  }
  EXPECT_FALSE(DeleteFileW(file.Path()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Setting FILE_ATTRIBUTE_NORMAL clears the read-only flag, without which the final deletion
  // would be refused again.
  ASSERT_TRUE(SetFileAttributesW(file.Path(), FILE_ATTRIBUTE_NORMAL));
  // Tests two bits instead of comparing with FILE_ATTRIBUTE_NORMAL, since the system may report
  // other attributes, such as the archive flag.
  EXPECT_EQ(GetFileAttributesW(file.Path()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY),
            0u);
  EXPECT_TRUE(DeleteFileW(file.Path()));
}

TEST(Win32Files, SharingModesDecideASecondOpen) {
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    const char* name;
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
  };
  // The check goes both ways: the first handle must share what the second wants to do, and the
  // second must share what the first is already doing. In the third row the first handle allows
  // reading, but the second does not share writing while a writer is open, so it fails.
  const Case cases[] = {
      {"two readers sharing all", R, SR | SW, R, SR | SW, true},
      {"writer shares read, reader shares write", W, SR, R, SR | SW, true},
      {"reader that does not share writing", W, SR, R, SR, false},
      {"writer that shares nothing", W, 0, R, SR | SW, false},
      {"second writer, first shares read only", R, SR, W, SR | SW, false},
      {"writer after a reader that shares writing", R, SR | SW, W, SR, true},
      {"readers, the first sharing nothing", R, 0, R, SR, false},
  };
  for (const Case& c : cases) {
    CTempFile file(L"share.bin");
    CreateWith(file.Path(), "data");
    CScopedHandle first(Open(file.Path(), c.firstAccess, c.firstShare, OPEN_EXISTING));
    ASSERT_TRUE(first.IsValid()) << c.name;
    SetLastError(0);
    CScopedHandle second(Open(file.Path(), c.secondAccess, c.secondShare, OPEN_EXISTING));
    EXPECT_EQ(second.IsValid(), c.opens) << c.name;
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.name;
    }
    second.Reset();
    first.Reset();
    // The same open that may have been refused above must now succeed, which shows that the first
    // handle was the only obstacle.
    CScopedHandle again(Open(file.Path(), c.secondAccess, c.secondShare, OPEN_EXISTING));
    EXPECT_TRUE(again.IsValid()) << c.name << ": closing frees the file";
  }
}

TEST(Win32Files, DeletingAnOpenFileNeedsShareDelete) {
  CTempFile file(L"del.bin");
  CreateWith(file.Path(), "data");
  {
    // Shares reading and writing but not deletion, so DeleteFileW meets a sharing violation.
    CScopedHandle h(
        Open(file.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_FALSE(DeleteFileW(file.Path()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  {
    // With delete sharing the call succeeds while the handle is open, but the name may stay until
    // the last handle closes. That is why the file's absence is checked only after this scope.
    CScopedHandle h(Open(file.Path(), GENERIC_READ, kShareAll, OPEN_EXISTING));
    EXPECT_TRUE(DeleteFileW(file.Path()));
  }
  EXPECT_EQ(GetFileAttributesW(file.Path()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Files, NonAsciiNamesRoundTrip) {
  // Cyrillic, Chinese and accented Latin names, the last with a space. The escapes keep them
  // independent of the encoding of the source file.
  for (const wchar_t* stem :
       {L"\u0444\u0430\u0439\u043b.ves", L"\u6587\u4ef6\u540d.aes", L"caf\u00e9 \u00fc.bin"}) {
    CTempFile file(stem);
    CreateWith(file.Path(), "payload");
    CScopedHandle h(Open(file.Path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(h.IsValid()) << GetLastError();
    EXPECT_EQ(ReadUpTo(h.Get(), 16), "payload");
  }
}

TEST(Win32Files, FolderOperations) {
  const std::wstring folder = UniqueTempPath(L"tree");
  const std::wstring inner = folder + L"/file.bin";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // CreateDirectoryW makes only the last part of a path. Here "a" does not exist, so "b" can't be
  // created.
  const std::wstring orphan = folder + L"/a/b";
  EXPECT_FALSE(CreateDirectoryW(orphan.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Puts a file in the folder so that removing the folder is refused. The same file then serves to
  // show that RemoveDirectoryW rejects something that is not a folder.
  CreateWith(inner.c_str(), "x");
  EXPECT_EQ(GetFileAttributesW(inner.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(inner.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_TRUE(DeleteFileW(inner.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Files, TempPathEndsWithASeparatorAndAnswersSizeQueries) {
  // When the buffer is too small, the result counts the terminator; on success it does not. A path
  // of 8 characters gives 9 here and 8 from the second call.
  const DWORD needed = GetTempPathW(0, nullptr);
  // More than 1 means at least one character besides the terminator, which keeps the index length
  // - 1 below within the buffer.
  ASSERT_GT(needed, 1u);
  std::vector<WCHAR> buffer(needed);
  const DWORD length = GetTempPathW(needed, buffer.data());
  EXPECT_EQ(length, needed - 1);
  EXPECT_EQ(buffer[length], L'\0');
  EXPECT_TRUE(buffer[length - 1] == L'/' || buffer[length - 1] == L'\\');
  EXPECT_EQ(GetTempPathW(needed - 1, buffer.data()), needed) << "too small: the size needed";
  EXPECT_NE(GetFileAttributesW(buffer.data()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}
