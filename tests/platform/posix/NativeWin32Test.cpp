// Native-only checks of the Win32 stand-in: closed, stale and garbage handles are recognised,
// objects outlive a close while a wait uses them, no handle leaks, the errno mapping and a text
// for every code it gives, strict wide paths, FIFOs refused without blocking, standard output as
// a handle, the file types, and the native choices (code page, module names).
#include "../PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using zeltest::CTempFile;
using zeltest::UniqueTempPath;

namespace {

// Converts in two passes: the first asks for the size, the second fills the string. The length -1
// makes n count the terminating NUL, which the resize then drops: for U+00E9, n is 3 and the
// result has 2 bytes. The text has to convert, since n - 1 needs n to be at least 1.
std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

}  // namespace

// Once closed, a handle must be refused by a second close, by both kinds of wait, and by SetEvent
// and ResetEvent, each time with ERROR_INVALID_HANDLE. Handles are counted relative to the start,
// so ones open elsewhere in the process do not matter.
TEST(NativeHandles, ClosedHandlesAreRecognisedEverywhere) {
  const LONG start = ZelOpenHandleCount();
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZelOpenHandleCount(), start + 1);
  ASSERT_TRUE(CloseHandle(e));
  EXPECT_EQ(ZelOpenHandleCount(), start);

  SetLastError(0);
  // The result and the error are both stored before a gtest macro runs, so nothing in between can
  // change the last error.
  const bool closeFailed = !CloseHandle(e);
  const DWORD closeError = GetLastError();
  EXPECT_TRUE(closeFailed) << "second close";
  EXPECT_EQ(closeError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  // Naming one handle twice is allowed in a wait-any, so this failure comes from the handle being
  // closed and not from the repetition.
  HANDLE pair[] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(ResetEvent(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The low 32 bits of a handle select its slot and the upper bits carry a generation. A reused slot
// therefore gives a different handle value, and the old value must not reach the new object.
TEST(NativeHandles, AStaleHandleIsNotTheNewObjectInItsSlot) {
  HANDLE old = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(old));
  // Slots are reused last-freed-first, so this object takes the old one's slot.
  CScopedHandle fresh(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_TRUE(fresh.IsValid());
  EXPECT_NE(fresh.Get(), old);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh.Get()) & 0xFFFFFFFFu,
            reinterpret_cast<uintptr_t>(old) & 0xFFFFFFFFu)
      << "expected the same slot with a new generation";
  // The new event was created signalled. If the stale handle reached it, this wait would return
  // WAIT_OBJECT_0 instead of failing.
  EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(old));
  // Had the stale CloseHandle closed the new object, this wait would fail.
  EXPECT_EQ(WaitForSingleObject(fresh.Get(), 0), WAIT_OBJECT_0) << "the new object is untouched";
}

// A module gives its handle table's storage back as it is unloaded; only an idle table does so,
// and the generations go on, so a handle closed before names no later object.
TEST(NativeHandles, AnIdleTableGivesItsStorageBackAndStaleHandlesStayInvalid) {
  // The count covers the whole process and the table can be released only when it is idle, so a
  // handle leaked by an earlier test would make the steps below fail for an unrelated reason.
  ASSERT_EQ(ZelOpenHandleCount(), 0) << "a handle of an earlier test is still open";
  ASSERT_TRUE(ZelReleaseIdleHandleTable());  // from here the next object takes the first slot
  HANDLE old = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(old, nullptr);
  // With a handle open, the release must refuse and leave the table intact. The SetEvent that
  // follows proves that the handle still resolves.
  EXPECT_FALSE(ZelReleaseIdleHandleTable()) << "released with a handle open";
  EXPECT_TRUE(SetEvent(old)) << "the open handle was lost";
  ASSERT_TRUE(CloseHandle(old));
  ASSERT_TRUE(ZelReleaseIdleHandleTable());

  // Created unsignalled, so that a SetEvent through the stale handle would be visible: the wait
  // with zero time-out below would return WAIT_OBJECT_0 instead of WAIT_TIMEOUT.
  CScopedHandle fresh(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(fresh.IsValid());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh.Get()) & 0xFFFFFFFFu,
            reinterpret_cast<uintptr_t>(old) & 0xFFFFFFFFu)
      << "expected the first slot again";
  // The slot is the same but the value differs, so the generation was carried over the release.
  // Had it started again, old and fresh would be equal and the stale handle would work on the new
  // event.
  EXPECT_NE(fresh.Get(), old);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(old));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(fresh.Get(), 0), WAIT_TIMEOUT) << "the stale handle set it";
  EXPECT_FALSE(CloseHandle(old));
  EXPECT_TRUE(SetEvent(fresh.Get()));
  EXPECT_EQ(WaitForSingleObject(fresh.Get(), 0), WAIT_OBJECT_0);
}

// Values that were not handed out as handles, and a real handle of the wrong kind, must give
// ERROR_INVALID_HANDLE without disturbing the real object.
TEST(NativeHandles, GarbageAndWrongKindHandlesFail) {
  CScopedHandle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const uintptr_t bits = reinterpret_cast<uintptr_t>(e.Get());
  // These are close misses as well as plain garbage. bits + 1 changes the slot half, adding 2^32
  // keeps the slot but moves to the next generation, and &e is a readable address that is no
  // handle, so being a valid pointer must not be enough.
  const HANDLE garbage[] = {nullptr,
                            INVALID_HANDLE_VALUE,
                            reinterpret_cast<HANDLE>(bits + 1),
                            reinterpret_cast<HANDLE>(bits + (uintptr_t{1} << 32)),
                            reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFFC}),
                            reinterpret_cast<HANDLE>(&e)};
  for (HANDLE h : garbage) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h)) << h;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << h;
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
  }
  char one;
  DWORD n;
  SetLastError(0);
  // The handle itself is valid, so here it is the object's kind that has to be checked. The same
  // goes for the semaphore call below.
  EXPECT_FALSE(ReadFile(e.Get(), &one, 1, &n, nullptr)) << "an event is not a file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseSemaphore(e.Get(), 1, nullptr)) << "nor a semaphore";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The event is still unsignalled and open after all the refused calls; otherwise this would be
  // WAIT_OBJECT_0 or WAIT_FAILED.
  EXPECT_TRUE(WaitForSingleObject(e.Get(), 0) == WAIT_TIMEOUT) << "the real handle still works";
}

namespace {

// Handed to the waiting thread by address from the test's stack, so the test has to wait for that
// thread before it returns.
struct CloseWhileWaiting {
  HANDLE target;   // a thread that ends when `gate` is set
  HANDLE waiting;  // set just before the wait on `target` starts
};

// The signal comes before the wait, so the test learns that the wait is about to start, not that
// it has. The wait's result becomes the thread's exit code. Its 20 s limit is longer than the 10 s
// the test allows, so a lost wake-up fails the test's own wait first.
DWORD WINAPI WaitOnTarget(LPVOID p) {
  CloseWhileWaiting* c = static_cast<CloseWhileWaiting*>(p);
  SetEvent(c->waiting);
  return WaitForSingleObject(c->target, 20000);
}

// Body of the target thread: it lives until the gate is set, which lets the test decide when the
// object being waited on becomes signalled.
DWORD WINAPI WaitForGateEvent(LPVOID gate) { return WaitForSingleObject(gate, INFINITE); }

// Ends at once, for a test that needs just a thread handle. Its address also serves as an address
// inside the executable in the module test.
DWORD WINAPI Noop(LPVOID) { return 0; }

}  // namespace

TEST(NativeHandles, AWaitKeepsItsObjectAliveThroughAClose) {
  // The target's handle is closed while another thread waits on it; the object must live on
  // (the sanitizer builds catch a use after free) and its end must still release that wait.
  // Whether the waiter was already inside the wait when the handle closed cannot be known, so
  // WAIT_FAILED (not yet waiting) is accepted; a time-out never is.
  CScopedHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CScopedHandle waiting(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD id;
  // target is a plain HANDLE and not a CScopedHandle because the test closes it itself while the
  // wait is in progress.
  CloseWhileWaiting c{CreateThread(nullptr, 0, WaitForGateEvent, gate.Get(), 0, &id),
                      waiting.Get()};
  CScopedHandle waiter(CreateThread(nullptr, 0, WaitOnTarget, &c, 0, &id));
  ASSERT_TRUE(c.target != nullptr && waiter.IsValid());
  ASSERT_EQ(WaitForSingleObject(waiting.Get(), 5000), WAIT_OBJECT_0);
  Sleep(50);  // most often the waiter is blocked by now: the case of interest
  // The gate is still shut, so the target thread is running when its last handle goes. The close
  // must not end the wait; the thread's end, after the gate is set, must.
  ASSERT_TRUE(CloseHandle(c.target));
  SetEvent(gate.Get());
  ASSERT_EQ(WaitForSingleObject(waiter.Get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(waiter.Get(), &code));
  // The exit code is the waiter's own wait result. A time-out would be 258 here and would mean
  // that the thread's end did not reach the wait.
  EXPECT_TRUE(code == WAIT_OBJECT_0 || code == WAIT_FAILED) << code;
}

// An event, a semaphore, a thread and a file each add one to the count, and each must take it back
// when closed.
TEST(NativeHandles, CountReturnsToItsStartAfterEveryKind) {
  const LONG start = ZelOpenHandleCount();
  {
    CScopedHandle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    CScopedHandle s(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    DWORD id;
    CScopedHandle t(CreateThread(nullptr, 0, Noop, nullptr, 0, &id));
    // The file needs no CTempFile, since FILE_FLAG_DELETE_ON_CLOSE removes it with its handle.
    const std::wstring path = UniqueTempPath(L"count.bin");
    CScopedHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(e.IsValid() && s.IsValid() && t.IsValid() && f.IsValid());
    EXPECT_EQ(ZelOpenHandleCount(), start + 4);
    // The thread has ended, but its handle stays open and counted until the scope closes it.
    EXPECT_EQ(WaitForSingleObject(t.Get(), 5000), WAIT_OBJECT_0);
    // Closed ahead of the others so that the deletion can be checked while the path is still in
    // scope.
    f.Reset();
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "deleted on close";
  }
  EXPECT_EQ(ZelOpenHandleCount(), start);
  // Failed creations leave nothing behind.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
  // A named event is refused outright and not quietly created without its name.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(CreateFileW(L"/nonexistent-zel/x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Both failures above must leave the count as it was, so a slot taken for an object that could
  // not be made has to be given back.
  EXPECT_EQ(ZelOpenHandleCount(), start);
}

// The mapping is many to one, so an errno cannot be recovered from the Win32 code: EACCES, EPERM,
// EROFS and EISDIR all become ERROR_ACCESS_DENIED.
TEST(NativeErrors, ErrnoMapsToTheWin32Error) {
  struct Case {
    int err;
    DWORD win32;
  };
  // EEXIST gives ERROR_FILE_EXISTS (80), not ERROR_ALREADY_EXISTS (183). EHOSTUNREACH, which has
  // nothing to do with files, comes out as the general ERROR_GEN_FAILURE.
  const Case cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {ENOSPC, ERROR_DISK_FULL},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EBADF, ERROR_INVALID_HANDLE},
      {EIO, ERROR_IO_DEVICE},
      {EPIPE, ERROR_BROKEN_PIPE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
      {ENOTSUP, ERROR_NOT_SUPPORTED},
      {EHOSTUNREACH, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZelWin32ErrorFromErrno(c.err), c.win32) << "errno " << c.err;
}

// Every Win32 code the errno mapping gives, and the COM and DirectShow HRESULTs the runtime
// returns, have a text, so a host can always put them in words; the sources and the allocation
// this runtime does not offer are refused, and the largest line width drops the line break.
TEST(NativeErrors, EveryCodeTheRuntimeProducesHasAText) {
  const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  WCHAR buffer[512];
  // The sweep also takes in 0 and numbers that name no errno, so the mapping's fallback is tested
  // too. A count above 2 means that there is more than the closing line break.
  for (int err = 0; err < 256; ++err) {
    const DWORD code = ZelWin32ErrorFromErrno(err);
    EXPECT_GT(FormatMessageW(kFlags, nullptr, code, 0, buffer, 512, nullptr), 2u)
        << "errno " << err << ", code " << code;
  }
  for (HRESULT hr : {E_NOTIMPL,
                     E_NOINTERFACE,
                     E_POINTER,
                     E_ABORT,
                     E_FAIL,
                     E_UNEXPECTED,
                     E_ACCESSDENIED,
                     E_HANDLE,
                     E_OUTOFMEMORY,
                     E_INVALIDARG,
                     CLASS_E_NOAGGREGATION,
                     CLASS_E_CLASSNOTAVAILABLE,
                     REGDB_E_CLASSNOTREG,
                     CO_E_NOTINITIALIZED,
                     RPC_E_CHANGED_MODE,
                     HRESULT_FROM_WIN32(ERROR_BADDB),
                     VFW_E_NOT_CONNECTED,
                     VFW_E_TYPE_NOT_ACCEPTED,
                     VFW_E_NO_ACCEPTABLE_TYPES,
                     VFW_E_NOT_STOPPED,
                     VFW_E_WRONG_STATE,
                     VFW_E_NO_ALLOCATOR}) {
    EXPECT_GT(FormatMessageW(kFlags, nullptr, static_cast<DWORD>(hr), 0, buffer, 512, nullptr), 2u)
        << std::hex << hr;
  }
  // With the width mask the text comes without its CR LF, so the whole string can be compared
  // exactly.
  const DWORD n = FormatMessageW(kFlags | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                                 ERROR_FILE_NOT_FOUND, 0, buffer, 512, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::wstring(buffer, n), L"File not found.");
  // The first two ask for a source other than the system's. The third keeps the system source that
  // worked above, so it is refused for the allocation flag alone.
  for (DWORD flags : {static_cast<DWORD>(FORMAT_MESSAGE_FROM_STRING),
                      static_cast<DWORD>(FORMAT_MESSAGE_FROM_HMODULE),
                      static_cast<DWORD>(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER)}) {
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, 512, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << flags;
  }
}

// Standard output as a handle writes to descriptor 1 whatever it is, here a pipe (which
// CreateFileW never opens): a child process with its output redirected writes through it.
TEST(NativeFiles, StandardOutputIsAHandleForAPipeToo) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status and uses no gtest macros: a failed ASSERT would
  // return from the test and leave a second process running the rest of the suite. _exit also
  // skips the exit handlers and the stdio buffers copied from the parent.
  if (pid == 0) {
    // Descriptor 1 is replaced before the child asks for the handle, so the handle's type is that
    // of the pipe.
    dup2(fds[1], 1);
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD done = 0;
    // Asking twice must give the same handle, and the file type must be that of the pipe, not of a
    // disk file or a device.
    const bool ok = h != nullptr && h != INVALID_HANDLE_VALUE &&
                    GetStdHandle(STD_OUTPUT_HANDLE) == h && GetFileType(h) == FILE_TYPE_PIPE &&
                    WriteFile(h, "through", 7, &done, nullptr) && done == 7;
    _exit(ok ? 0 : 1);
  }
  // The parent has to close its own copy of the write end, or the read loop would not see the end
  // of the pipe after the child exits.
  close(fds[1]);
  char got[16] = {};
  ssize_t total = 0, n = 0;
  // A pipe may deliver the text in pieces, so reading goes on until it returns 0. At most 15 bytes
  // are taken, and the last byte of the zeroed buffer stays as the terminator for EXPECT_STREQ.
  while ((n = read(fds[0], got + total, sizeof(got) - 1 - static_cast<size_t>(total))) > 0)
    total += n;
  close(fds[0]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_STREQ(got, "through");
  SetLastError(0);
  // 5 is none of the STD_ constants, which are small negative numbers cast to DWORD.
  EXPECT_EQ(GetStdHandle(5), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NativeFiles, WidePathsAreConvertedStrictly) {
  const std::wstring good = UniqueTempPath(L"\U0001F600.bin");  // a scalar past the BMP
  CScopedHandle f(CreateFileW(good.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(f.IsValid());
  struct stat st;
  // stat bypasses the wide functions, so it shows the bytes that really ended up on disk.
  EXPECT_EQ(stat(Utf8(good).c_str(), &st), 0) << "the name on disk is the UTF-8 of the wide name";

  std::wstring paired = UniqueTempPath(L"");
  // wchar_t has 32 bits here, so a surrogate pair is two separate units that must be joined:
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the same character as above.
  paired += static_cast<wchar_t>(0xD83D);
  paired += static_cast<wchar_t>(0xDE00);
  CScopedHandle p(CreateFileW(paired.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  EXPECT_TRUE(p.IsValid()) << "a UTF-16 pair names the same character";

  // A lone high surrogate, a lone low surrogate outside the byte escapes U+DC80 to U+DCFF, the
  // first value past Unicode's last code point 0x10FFFF, and a negative value. The 0 in each entry
  // terminates the string.
  const wchar_t bad[][2] = {{static_cast<wchar_t>(0xD800), 0},
                            {static_cast<wchar_t>(0xDFFF), 0},
                            {static_cast<wchar_t>(0x110000), 0},
                            {static_cast<wchar_t>(-5), 0}};
  for (const auto& b : bad) {
    const std::wstring path = UniqueTempPath(b);
    SetLastError(0);
    // CREATE_ALWAYS does not need the file to exist, so the refusal comes from the name. A
    // replacement character here would instead create a file under a different name.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << static_cast<uint32_t>(b[0]);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

// A file whose name is not UTF-8 is reached by the wide name MultiByteToWideChar gives for its
// bytes, by every path function; the name on disk is the original bytes. Other lone surrogates
// are still refused (WidePathsAreConvertedStrictly).
TEST(NativeFiles, NamesThatAreNotUtf8AreReachedByTheirEscapedWideName) {
  // This is a path prefix ending in a hyphen, not a folder: the raw bytes are appended to the file
  // name itself.
  const std::string folder = Utf8(UniqueTempPath(L""));
  // Neither byte decodes: 0xE9 opens a three-byte sequence but a hyphen follows, and 0xFF does not
  // occur in UTF-8.
  const std::string bytes = folder + "caf\xE9-\xFF.bin";
  WCHAR wide[MAX_PATH];
  const int cch = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, wide, MAX_PATH);
  ASSERT_GT(cch, 0);
  const std::wstring path(wide);
  // The last ten characters are the appended name. Each bad byte is one character there, 0xE9 as
  // 0xDC00 + 0xE9 = 0xDCE9, so the wide name has as many characters as the original has bytes.
  EXPECT_EQ(path.substr(path.size() - 10),
            std::wstring({L'c', L'a', L'f', static_cast<wchar_t>(0xDCE9), L'-',
                          static_cast<wchar_t>(0xDCFF), L'.', L'b', L'i', L'n'}));
  {
    // Opened with no sharing, so the inner block has to close it before the file is opened again
    // for reading.
    CScopedHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(f.IsValid()) << GetLastError();
  }
  struct stat st;
  EXPECT_EQ(stat(bytes.c_str(), &st), 0) << "the name on disk is the original bytes";
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  CScopedHandle r(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(r.IsValid());
  // This handle does not share deletion, so it is closed before DeleteFileW.
  r.Reset();
  EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
  // Checked by the original bytes, so the deletion is known to have hit this file and not one with
  // a similar name.
  EXPECT_NE(stat(bytes.c_str(), &st), 0);
}

// A non-blocking open treats the two directions differently under POSIX: reading succeeds at once,
// while writing with no reader fails with ENXIO. The caller must see ERROR_NOT_SUPPORTED either
// way.
TEST(NativeFiles, AFifoIsRefusedWithoutBlocking) {
  const std::string path = Utf8(UniqueTempPath(L"fifo"));
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << errno;
  // Either open would block forever on a FIFO with no other end, if the open blocked.
  for (DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_WRITE)}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  }
  // Removed directly, because the FIFO was made with mkfifo and has no owner that would delete it.
  unlink(path.c_str());
}

// GetFileType tells a file on a disk from a device, as Windows does for NUL or CON; a handle that
// is no file's is FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE.
TEST(NativeFiles, FileTypeOfEachKindOfHandle) {
  // Declared before the handle on it, so it is destroyed after that handle: the file is closed
  // first and deleted second.
  CTempFile file(L"type.bin");
  CScopedHandle regular(
      CreateFileW(file.Path(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  WCHAR temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  CScopedHandle folder(CreateFileW(temp, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  CScopedHandle null(CreateFileA("/dev/null", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
  // A pseudo-terminal gives the test a real terminal device even when it runs without one.
  // O_NOCTTY keeps it from becoming the process's controlling terminal, and the other side can be
  // opened only after grantpt and unlockpt.
  const int fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(fdMaster, 0) << errno;
  ASSERT_EQ(grantpt(fdMaster), 0);
  ASSERT_EQ(unlockpt(fdMaster), 0);
  CScopedHandle terminal(CreateFileA(ptsname(fdMaster), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
  CScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(regular.IsValid() && folder.IsValid() && null.IsValid() && terminal.IsValid() &&
              event.IsValid());
  struct Case {
    const char* name;
    HANDLE handle;
    DWORD type;
    DWORD error;
  } const cases[] = {
      {"a regular file", regular.Get(), FILE_TYPE_DISK, NO_ERROR},
      {"a folder", folder.Get(), FILE_TYPE_DISK, NO_ERROR},
      {"/dev/null", null.Get(), FILE_TYPE_CHAR, NO_ERROR},
      {"a terminal", terminal.Get(), FILE_TYPE_CHAR, NO_ERROR},
      {"an event", event.Get(), FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE},
      {"garbage", reinterpret_cast<HANDLE>(0x5A5A5A5A), FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // A non-zero value is set first so that NO_ERROR proves that a successful call resets the last
    // error. Callers need that to tell a real FILE_TYPE_UNKNOWN from a failure.
    SetLastError(0xDEAD);
    EXPECT_EQ(GetFileType(c.handle), c.type) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The terminal side is closed while the master still exists, not left to its destructor after
  // the master has gone.
  terminal.Reset();
  close(fdMaster);
}

// The two opens differ in FILE_FLAG_BACKUP_SEMANTICS alone, so the flag decides the outcome.
// Without it the error is ERROR_ACCESS_DENIED, the code that EISDIR also maps to.
TEST(NativeFiles, DirectoryOpensOnlyWithBackupSemantics) {
  WCHAR temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  CScopedHandle d(CreateFileW(temp, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(d.IsValid());
  EXPECT_EQ(CreateFileW(temp, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(NativeFiles, TempPathFollowsTmpdir) {
  const char* saved = getenv("TMPDIR");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  // After that, saved serves just to tell an unset variable from an empty one.
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* tmpdir;
    const wchar_t* expected;
  };
  // The result ends in exactly one slash whether or not TMPDIR has one. An empty TMPDIR counts as
  // unset and falls back to /tmp/.
  const Case cases[] = {
      {"/var/tmp", L"/var/tmp/"}, {"/var/tmp/", L"/var/tmp/"}, {"", L"/tmp/"}, {nullptr, L"/tmp/"}};
  for (const Case& c : cases) {
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    EXPECT_EQ(std::wstring(buffer, n), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  // TMPDIR belongs to the whole process, and later tests build their temporary paths from it, so
  // it is put back, or unset again if it was not set before.
  if (saved) {
    setenv("TMPDIR", keep.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(NativeStrings, AnsiIsUtf8AndReportsUnmappableText) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  char out[8];
  // The count is 3: two UTF-8 bytes and the NUL, which is included because the length was given as
  // -1.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00E9", -1, out, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(out, "\xC3\xA9");
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  BOOL used = FALSE;
  // The ANSI page puts a question mark for a lone surrogate, whereas CP_UTF8 puts U+FFFD. The
  // conversion still succeeds, so the used flag is the sign that text was lost.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, 8, nullptr, &used), 3);
  EXPECT_STREQ(out, "a?");
  EXPECT_TRUE(used) << "a lossy ANSI conversion is reported, so callers can refuse it";
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, lone, -1, out, 8, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// A name's bytes that are not UTF-8 survive the way through wide text: each byte that does not
// decode becomes U+DC00 + byte and converts back to that byte, in every code page. The strict
// flags ask for well-formed text and refuse the escapes both ways.
TEST(NativeStrings, UndecodableBytesRoundTripAsLoneSurrogates) {
  const wchar_t E = 0xDC00;  // + the byte
  // A failed sequence is not swallowed whole: each byte that does not decode is escaped by itself
  // and decoding resumes at the next one. In the bad continuation case 0xC3 becomes U+DCC3 and the
  // bracket after it stays a bracket.
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
  } const cases[] = {
      {"Latin-1 e acute", "caf\xE9", {L'c', L'a', L'f', static_cast<wchar_t>(E + 0xE9)}},
      {"bad continuation", "\xC3(", {static_cast<wchar_t>(E + 0xC3), L'('}},
      {"truncated sequence, byte by byte",
       "\xE6\x96",
       {static_cast<wchar_t>(E + 0xE6), static_cast<wchar_t>(E + 0x96)}},
      {"encoded surrogate",
       "\xED\xA0\x80",
       {static_cast<wchar_t>(E + 0xED), static_cast<wchar_t>(E + 0xA0),
        static_cast<wchar_t>(E + 0x80)}},
      {"overlong slash",
       "\xC0\xAF",
       {static_cast<wchar_t>(E + 0xC0), static_cast<wchar_t>(E + 0xAF)}},
      {"lowest and highest byte",
       "\x80\xFF",
       {static_cast<wchar_t>(E + 0x80), static_cast<wchar_t>(E + 0xFF)}},
      {"valid text beside", "\xC3\xA9\xE9", {L'\u00E9', static_cast<wchar_t>(E + 0xE9)}},
  };
  for (const UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (page == CP_UTF8 ? ", UTF-8" : ", ANSI"));
      WCHAR wide[16];
      const int cch =
          MultiByteToWideChar(page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), wide, 16);
      // A failed conversion is turned into an empty string, so it shows as a mismatch and not as a
      // string built with a wrong length.
      EXPECT_EQ(std::wstring(wide, static_cast<size_t>(cch > 0 ? cch : 0)), c.wide);
      char narrow[16];
      // Starts as TRUE so that the FALSE expected below must have been written by the call. For
      // CP_UTF8 a null pointer is passed, because asking for the flag with that page is itself an
      // error.
      BOOL used = TRUE;
      const int cb = WideCharToMultiByte(page, 0, c.wide.data(), static_cast<int>(c.wide.size()),
                                         narrow, 16, nullptr, page == CP_UTF8 ? nullptr : &used);
      EXPECT_EQ(std::string(narrow, static_cast<size_t>(cb > 0 ? cb : 0)), c.bytes);
      if (page != CP_UTF8) {
        EXPECT_FALSE(used) << "the byte itself, no default character";
      }

      // The same inputs, which passed both ways just now, must fail as soon as the strict flag is
      // set, even where valid text stands beside the bad byte.
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                    static_cast<int>(c.bytes.size()), wide, 16),
                0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
      SetLastError(0);
      EXPECT_EQ(WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, c.wide.data(),
                                    static_cast<int>(c.wide.size()), narrow, 16, nullptr, nullptr),
                0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
  // Lone surrogates that stand for no byte are replaced as before: U+DC00..U+DC7F would be ASCII,
  // which always decodes.
  for (const wchar_t lone : {static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xDC7F),
                             static_cast<wchar_t>(0xDD00), static_cast<wchar_t>(0xD800)}) {
    // There is no terminator, so the length 2 is passed explicitly and the result holds no NUL.
    const wchar_t text[] = {L'a', lone};
    char narrow[16];
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text, 2, narrow, 16, nullptr, nullptr);
    // The last three bytes are U+FFFD in UTF-8. U+DD00 is just past the highest escape, U+DCFF,
    // and U+D800 is a high surrogate, so neither stands for a byte.
    EXPECT_EQ(std::string(narrow, static_cast<size_t>(cb > 0 ? cb : 0)), "a\xEF\xBF\xBD")
        << static_cast<uint32_t>(lone);
  }
}

TEST(NativeModules, FileNameOfTheExecutableAndOfAnAddressInIt) {
  char exe[4096];
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof(exe));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(exe).find(ZEL_TEST_NAME) != std::string::npos, true) << exe;
  WCHAR wide[4096];
  // An address inside the executable must name the same module as a null handle. The wide call
  // counts characters and the narrow one bytes, so the two counts agree for an ASCII path.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&Noop), wide, 4096), n)
      << "an address in the executable";
  char small[4];
  SetLastError(0);
  // On truncation the return value is the buffer size, not the length needed, so a caller has to
  // compare the two or read the last error. Here three characters and the NUL fill the four bytes.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), static_cast<DWORD>(sizeof(small)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], '\0') << "truncated and terminated";
  EXPECT_TRUE(DisableThreadLibraryCalls(nullptr));
}

// A module can be given as the handle from dlopen, which need not be an address inside the
// library, or as the address of something in it. Both must lead to the same file.
TEST(NativeModules, SharedObjectsByAddressOrDlopenHandle) {
  void* libm = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(libm, nullptr);
  char name[4096];
  ASSERT_GT(GetModuleFileNameA(static_cast<HMODULE>(libm), name, sizeof(name)), 0u);
  EXPECT_NE(std::string(name).find("libm"), std::string::npos) << name;
  void* cosine = dlsym(libm, "cos");
  ASSERT_NE(cosine, nullptr);
  ASSERT_GT(GetModuleFileNameA(static_cast<HMODULE>(cosine), name, sizeof(name)), 0u);
  EXPECT_NE(std::string(name).find("libm"), std::string::npos) << name;
  dlclose(libm);

  // 64 characters are too many for the string's internal buffer, so the address lies on the heap,
  // where no module is mapped.
  std::string heap(64, 'x');
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(static_cast<HMODULE>(&heap[0]), name, sizeof(name)), 0u)
      << "not in any module";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Refusals that the Win32 documentation states and Windows makes, but Wine does not (so the
// shared tests leave them out): the stand-in keeps to the documentation.
TEST(NativeDocumentedRefusals, ArgumentsWineLetsThrough) {
  // Manual-reset and already signalled, so the wait-all below could be satisfied at once. Its
  // failure is therefore due to the repeated handle.
  CScopedHandle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {e.Get(), e.Get()};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED)
      << "one object twice in a wait-all";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0)
      << "wait-any takes the lowest";

  // The count starts at 0 with room for 2, so neither release is refused for passing the maximum.
  // 0 and -1 are invalid as counts in themselves.
  CScopedHandle s(CreateSemaphoreW(nullptr, 0, 2, nullptr));
  for (LONG count : {0, -1}) {
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(s.Get(), count, nullptr)) << count;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }

  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing. Each makes a
    // conversion of a single letter that is refused for its arguments alone.
    int (*call)();
    DWORD error;
  };
  const Case cases[] = {
      {"precomposed with UTF-8",
       [] {
         WCHAR w[4];
         return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 4);
       },
       ERROR_INVALID_FLAGS},
      {"best fit with UTF-8",
       [] {
         char n[4];
         return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, n, 4, nullptr, nullptr);
       },
       ERROR_INVALID_FLAGS},
      {"used-default flag with UTF-8",
       [] {
         char n[4];
         BOOL used;
         return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, n, 4, nullptr, &used);
       },
       ERROR_INVALID_PARAMETER},
      {"default char with UTF-8",
       [] {
         char n[4];
         return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, n, 4, "?", nullptr);
       },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

// Root is not stopped by permission bits, so a plain open for writing would succeed there. The
// refusal has to come from a check of the read-only state itself, for which this test stands guard
// when the suite runs as root.
TEST(NativeDocumentedRefusals, ReadOnlyFileRefusesWriteAccessEvenToRoot) {
  CTempFile file(L"readonly.bin");
  {
    // This writer shares nothing, so it is closed before the loop: otherwise a refusal could be a
    // sharing conflict and not the read-only attribute.
    CScopedHandle w(CreateFileW(file.Path(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(w.IsValid());
  }
  ASSERT_TRUE(SetFileAttributesW(file.Path(), FILE_ATTRIBUTE_READONLY));
  // All four dispositions can open an existing file. CREATE_ALWAYS and TRUNCATE_EXISTING would
  // also empty it, so the refusal has to come before any truncation.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    SetLastError(0);
    EXPECT_EQ(
        CreateFileW(file.Path(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, 0, nullptr),
        INVALID_HANDLE_VALUE)
        << disposition;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << disposition;
  }
  CScopedHandle r(
      CreateFileW(file.Path(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(r.IsValid());
  SetLastError(0);
  // Reading is still allowed, but this handle was opened without write access, so it must not be
  // able to change the file's length.
  EXPECT_FALSE(SetEndOfFile(r.Get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}
