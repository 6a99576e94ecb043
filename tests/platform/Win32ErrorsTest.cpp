// HRESULT construction and decomposition, and the published values of the error, wait and
// thread constants that the code compares against (on Windows the system headers give them).
#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

// Both sides are compared as uint32_t because HRESULT is signed and failures are negative.
// ERROR_FILE_NOT_FOUND is 2, so the failure bit and facility 7 (0x8007) above the code 0x0002 give
// 0x80070002.
TEST(Win32Errors, HresultFromWin32FollowsTheDocumentedRule) {
  struct Case {
    DWORD win32;
    uint32_t expected;
  };
  // A value that is zero or negative as an HRESULT comes back unchanged. That keeps ERROR_SUCCESS
  // at 0 instead of 0x80070000 and stops 0x80070002 from being wrapped twice. 0x00012345 is
  // positive, so it is wrapped: its upper half is dropped and 0x2345 lands under 0x8007.
  const Case cases[] = {
      {ERROR_SUCCESS, 0x00000000u},
      {ERROR_FILE_NOT_FOUND, 0x80070002u},
      {ERROR_PATH_NOT_FOUND, 0x80070003u},
      {ERROR_ACCESS_DENIED, static_cast<uint32_t>(E_ACCESSDENIED)},
      {ERROR_INVALID_HANDLE, static_cast<uint32_t>(E_HANDLE)},
      {ERROR_OUTOFMEMORY, static_cast<uint32_t>(E_OUTOFMEMORY)},
      {ERROR_INVALID_PARAMETER, static_cast<uint32_t>(E_INVALIDARG)},
      {ERROR_SHARING_VIOLATION, 0x80070020u},
      {ERROR_NO_UNICODE_TRANSLATION, 0x80070459u},
      {0x00012345u, 0x80072345u},                 // only the low 16 bits are kept
      {static_cast<DWORD>(E_FAIL), 0x80004005u},  // an HRESULT passes through
      {static_cast<DWORD>(0x80070002u), 0x80070002u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(c.win32)), c.expected) << c.win32;
  }
  // FAILED and SUCCEEDED look at the sign, so the macro's result must be negative as a signed
  // value. The unsigned comparisons above do not show that.
  EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(SUCCEEDED(HRESULT_FROM_WIN32(ERROR_SUCCESS)));
}

// Severity 1 goes to bit 31, facility 7 starts at bit 16 and ERROR_HANDLE_EOF, 38 or 0x26, fills
// the low half, which gives 0x80070026. The three getters must then take the same parts out again.
TEST(Win32Errors, HresultFieldsAndTests) {
  const HRESULT hr = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_HANDLE_EOF);
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070026u);
  EXPECT_EQ(HRESULT_CODE(hr), 38);
  EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
  EXPECT_EQ(HRESULT_SEVERITY(hr), SEVERITY_ERROR);
  // The 0x4000 in 0x80004002 belongs to the 16-bit code, so the facility bits are all zero.
  EXPECT_EQ(HRESULT_FACILITY(E_NOINTERFACE), FACILITY_NULL);
  EXPECT_EQ(static_cast<uint32_t>(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200)), 0x80040200u);
  // S_FALSE is 1: a success that is not S_OK. A caller that compares with S_OK would take it for a
  // failure, so success has to be tested by sign.
  EXPECT_EQ(HRESULT_SEVERITY(S_FALSE), SEVERITY_SUCCESS);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_UNEXPECTED));
}

// The HRESULTs go through uint32_t before they are widened to 64 bits. Converted directly, a
// negative one would be sign-extended: E_FAIL would become 0xFFFFFFFF80004005 and not match its
// published value.
TEST(Win32Errors, PublishedValues) {
  struct Case {
    const char* name;
    uint64_t value;
    uint64_t published;
  };
  const Case cases[] = {
      {"S_OK", static_cast<uint32_t>(S_OK), 0},
      {"S_FALSE", static_cast<uint32_t>(S_FALSE), 1},
      {"E_NOTIMPL", static_cast<uint32_t>(E_NOTIMPL), 0x80004001u},
      {"E_NOINTERFACE", static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u},
      {"E_POINTER", static_cast<uint32_t>(E_POINTER), 0x80004003u},
      {"E_ABORT", static_cast<uint32_t>(E_ABORT), 0x80004004u},
      {"E_FAIL", static_cast<uint32_t>(E_FAIL), 0x80004005u},
      {"E_UNEXPECTED", static_cast<uint32_t>(E_UNEXPECTED), 0x8000FFFFu},
      {"E_ACCESSDENIED", static_cast<uint32_t>(E_ACCESSDENIED), 0x80070005u},
      {"E_HANDLE", static_cast<uint32_t>(E_HANDLE), 0x80070006u},
      {"E_OUTOFMEMORY", static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu},
      {"E_INVALIDARG", static_cast<uint32_t>(E_INVALIDARG), 0x80070057u},
      {"ERROR_TOO_MANY_OPEN_FILES", ERROR_TOO_MANY_OPEN_FILES, 4},
      {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY, 8},
      {"ERROR_INVALID_DATA", ERROR_INVALID_DATA, 13},
      {"ERROR_HANDLE_EOF", ERROR_HANDLE_EOF, 38},
      {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED, 50},
      {"ERROR_FILE_EXISTS", ERROR_FILE_EXISTS, 80},
      {"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE, 109},
      {"ERROR_DISK_FULL", ERROR_DISK_FULL, 112},
      {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER, 122},
      {"ERROR_INVALID_NAME", ERROR_INVALID_NAME, 123},
      {"ERROR_MOD_NOT_FOUND", ERROR_MOD_NOT_FOUND, 126},
      {"ERROR_PROC_NOT_FOUND", ERROR_PROC_NOT_FOUND, 127},
      {"ERROR_NEGATIVE_SEEK", ERROR_NEGATIVE_SEEK, 131},
      {"ERROR_BAD_PATHNAME", ERROR_BAD_PATHNAME, 161},
      {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS, 183},
      {"ERROR_FILENAME_EXCED_RANGE", ERROR_FILENAME_EXCED_RANGE, 206},
      {"ERROR_NO_MORE_ITEMS", ERROR_NO_MORE_ITEMS, 259},
      {"ERROR_DIRECTORY", ERROR_DIRECTORY, 267},
      {"ERROR_TOO_MANY_POSTS", ERROR_TOO_MANY_POSTS, 298},
      {"ERROR_INVALID_FLAGS", ERROR_INVALID_FLAGS, 1004},
      {"ERROR_BADKEY", ERROR_BADKEY, 1010},
      {"ERROR_CANTOPEN", ERROR_CANTOPEN, 1011},
      {"ERROR_CANTREAD", ERROR_CANTREAD, 1012},
      {"ERROR_CANTWRITE", ERROR_CANTWRITE, 1013},
      {"ERROR_NO_UNICODE_TRANSLATION", ERROR_NO_UNICODE_TRANSLATION, 1113},
      {"ERROR_IO_DEVICE", ERROR_IO_DEVICE, 1117},
      {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION, 33},
      {"WAIT_OBJECT_0", WAIT_OBJECT_0, 0},
      {"WAIT_ABANDONED", WAIT_ABANDONED, 0x80},
      {"WAIT_TIMEOUT", WAIT_TIMEOUT, 258},
      {"WAIT_FAILED", WAIT_FAILED, 0xFFFFFFFFu},
      {"INFINITE", INFINITE, 0xFFFFFFFFu},
      {"MAXIMUM_WAIT_OBJECTS", MAXIMUM_WAIT_OBJECTS, 64},
      {"STILL_ACTIVE", STILL_ACTIVE, 259},
      {"MAX_PATH", MAX_PATH, 260},
      {"CP_UTF8", CP_UTF8, 65001},
      {"INVALID_FILE_ATTRIBUTES", INVALID_FILE_ATTRIBUTES, 0xFFFFFFFFu},
      {"FILE_ATTRIBUTE_DIRECTORY", FILE_ATTRIBUTE_DIRECTORY, 0x10},
      {"GENERIC_READ", GENERIC_READ, 0x80000000u},
      {"OPEN_EXISTING", OPEN_EXISTING, 3},
      {"FILE_SHARE_DELETE", FILE_SHARE_DELETE, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.published) << c.name;
  // A pointer does not fit the integer table. The value is -1 and not null, so a failed
  // CreateFileW is not caught by a null test.
  EXPECT_EQ(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE), -1);
  // LONG must stay at 4 bytes even on 64-bit Linux, where the native long has 8. Structures and
  // interlocked counters depend on these widths.
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(LARGE_INTEGER), 8u);
}

// The new thread and the SetLastError below may run in either order, and the expected values hold
// for both. A last error shared by the threads would show up in one of the three values checked at
// the end.
TEST(Win32Errors, LastErrorIsPerThread) {
  struct Result {
    DWORD seenAtStart, seenAfterSet;
  } result{};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {
        Result* r = static_cast<Result*>(p);
        r->seenAtStart = GetLastError();
        SetLastError(ERROR_BROKEN_PIPE);
        r->seenAfterSet = GetLastError();
        return 0;
      },
      &result, 0, nullptr);
  ASSERT_NE(t, nullptr);
  SetLastError(ERROR_HANDLE_EOF);
  const DWORD wait = WaitForSingleObject(t, 5000);
  // Read straight after the wait, before CloseHandle or a gtest macro can run and change it. The
  // wait itself must leave the value alone when it succeeds. The assertion on the wait comes after
  // CloseHandle, so its early return does not leak the handle.
  const DWORD mine = GetLastError();
  CloseHandle(t);
  ASSERT_EQ(wait, WAIT_OBJECT_0);
  EXPECT_EQ(result.seenAtStart, 0u);
  EXPECT_EQ(result.seenAfterSet, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(mine, static_cast<DWORD>(ERROR_HANDLE_EOF));
}

// FormatMessageW from the system's texts, as hosts call it to put an error in words: a Win32 code
// and its HRESULT_FROM_WIN32 give the same one-line text ending in a line break; an unknown
// number and a buffer too small fail with their documented errors and leave a result of 0.
TEST(Win32Errors, FormatMessageGivesTheSystemsText) {
  // No insert arguments are passed, so placeholders such as %1 in a system text must be left as
  // they are.
  const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The last error is cleared first, so what lands in pError comes from this call. A failure
  // returns an empty string, which lets the callers compare with L"".
  auto text = [&](DWORD id, DWORD cch, DWORD* pError) {
    WCHAR buffer[512];
    buffer[0] = L'\0';
    SetLastError(0);
    const DWORD n = FormatMessageW(kFlags, nullptr, id, 0, buffer, cch, nullptr);
    *pError = GetLastError();
    return n == 0 ? std::wstring() : std::wstring(buffer, n);
  };
  for (DWORD code :
       {static_cast<DWORD>(ERROR_FILE_NOT_FOUND), static_cast<DWORD>(ERROR_SHARING_VIOLATION),
        static_cast<DWORD>(ERROR_ACCESS_DENIED)}) {
    DWORD error = 0;
    const std::wstring plain = text(code, 512, &error);
    // This has to be an ASSERT: with fewer than two characters, the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GT(plain.size(), 2u) << code << ", error " << error;
    EXPECT_EQ(plain.substr(plain.size() - 2), L"\r\n") << code;
    // The first line feed is also the last character, so there is no earlier break in the text.
    EXPECT_EQ(plain.find(L'\n'), plain.size() - 1) << "one line: " << code;
    EXPECT_EQ(text(static_cast<DWORD>(HRESULT_FROM_WIN32(code)), 512, &error), plain) << code;
    // plain.size() leaves out the terminating NUL, so a buffer of that many characters is exactly
    // one too small.
    EXPECT_EQ(text(code, static_cast<DWORD>(plain.size()), &error), L"") << "no room for the NUL";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << code;
  }
  DWORD error = 0;
  EXPECT_EQ(text(0x2000BEEFu, 512, &error), L"");  // a customer code nobody defined
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}
