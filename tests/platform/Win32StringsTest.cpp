// Text conversion between UTF-8 and wide text with the documented conventions (size queries,
// the terminator counted for length -1, buffers too small, strict flags, replacement), and the
// case-insensitive wide comparisons.
#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts with a size query first, as callers do; "" with *error set when either call fails.
std::wstring ToWide(const std::string& utf8, DWORD flags, DWORD* error) {
  *error = ERROR_SUCCESS;
  // A null buffer of size 0 asks only for the number of wide characters needed. The explicit input
  // length means no terminator is counted, so the result is exactly the length of the string.
  const int n =
      MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // Zero means failure, never an empty result: an input length of 0 is itself an error, so an
  // empty string also ends here with *error set.
  if (n == 0) {
    *error = GetLastError();
    return std::wstring();
  }
  std::wstring out(static_cast<size_t>(n), L'\0');
  // The same input and flags must give the same count again; any other result is treated as a
  // failure.
  if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), &out[0], n) !=
      n) {
    *error = GetLastError();
    return std::wstring();
  }
  return out;
}

// The mirror of ToWide, with the same two calls and the same failure result. An empty input also
// fails here.
std::string ToUtf8(const std::wstring& wide, DWORD flags, DWORD* error) {
  *error = ERROR_SUCCESS;
  // For CP_UTF8 the last two arguments, the default character and its "used" flag, must be null or
  // the call fails.
  const int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n == 0) {
    *error = GetLastError();
    return std::string();
  }
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), &out[0], n,
                          nullptr, nullptr) != n) {
    *error = GetLastError();
    return std::string();
  }
  return out;
}

}  // namespace

TEST(Win32Strings, Utf8ToWide) {
  struct Case {
    const char* name;
    std::string input;
    DWORD flags;
    std::wstring expected;
    DWORD error;
  };
  // The strict rows hold bytes that a careless decoder would accept: C0 AF would give U+002F, a
  // slash, in two bytes; ED A0 80 would give the surrogate U+D800; F4 90 80 80 would give
  // U+110000, one past the last code point. In C3 28 the second byte is a plain "(", which the
  // lenient row must keep.
  const Case cases[] = {
      {"ascii", "clip.ves", 0, L"clip.ves", ERROR_SUCCESS},
      {"two-byte", "h\xC3\xA9llo", MB_ERR_INVALID_CHARS, L"h\u00E9llo", ERROR_SUCCESS},
      {"cyrillic", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", MB_ERR_INVALID_CHARS,
       L"\u0444\u0430\u0439\u043B", ERROR_SUCCESS},
      {"cjk", "\xE6\x96\x87\xE4\xBB\xB6", MB_ERR_INVALID_CHARS, L"\u6587\u4EF6", ERROR_SUCCESS},
      {"truncated sequence, strict", "a\xC3", MB_ERR_INVALID_CHARS, L"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"bad continuation, strict", "\xC3\x28", MB_ERR_INVALID_CHARS, L"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"overlong slash, strict", "\xC0\xAF", MB_ERR_INVALID_CHARS, L"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"encoded surrogate, strict", "\xED\xA0\x80", MB_ERR_INVALID_CHARS, L"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"past U+10FFFF, strict", "\xF4\x90\x80\x80", MB_ERR_INVALID_CHARS, L"",
       ERROR_NO_UNICODE_TRANSLATION},
      {"bad continuation, lenient", "\xC3\x28", 0, zeltest::LenientlyDecodedByte(0xC3) + L"(",
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    DWORD error;
    EXPECT_EQ(ToWide(c.input, c.flags, &error), c.expected) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(Win32Strings, WideToUtf8) {
  struct Case {
    const char* name;
    std::wstring input;
    DWORD flags;
    std::string expected;
    DWORD error;
  };
  const wchar_t loneHigh[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  const wchar_t loneLow[] = {static_cast<wchar_t>(0xDC00), L'z'};
  const wchar_t reversedPair[] = {static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)};
  // A high surrogate followed by a low one forms one character: 0x10000 + 0x3D * 0x400 + 0x200 =
  // U+1F600, which takes four bytes in UTF-8.
  const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  // Without the strict flag a lone surrogate becomes U+FFFD, the bytes EF BF BD. That literal is
  // split before "b" because b is a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"ascii", L"clip.aes", WC_ERR_INVALID_CHARS, "clip.aes", ERROR_SUCCESS},
      {"cyrillic", L"\u0444\u0430\u0439\u043B", WC_ERR_INVALID_CHARS,
       "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", ERROR_SUCCESS},
      {"surrogate pair", std::wstring(pair, 2), WC_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80",
       ERROR_SUCCESS},
      {"lone high surrogate, strict", std::wstring(loneHigh, 3), WC_ERR_INVALID_CHARS, "",
       ERROR_NO_UNICODE_TRANSLATION},
      {"lone low surrogate, strict", std::wstring(loneLow, 2), WC_ERR_INVALID_CHARS, "",
       ERROR_NO_UNICODE_TRANSLATION},
      {"reversed pair, strict", std::wstring(reversedPair, 2), WC_ERR_INVALID_CHARS, "",
       ERROR_NO_UNICODE_TRANSLATION},
      {"lone surrogate, lenient", std::wstring(loneHigh, 3), 0,
       "a\xEF\xBF\xBD"
       "b",
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    DWORD error;
    EXPECT_EQ(ToUtf8(c.input, c.flags, &error), c.expected) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(Win32Strings, TerminatorBuffersAndArguments) {
  // Length -1 counts the terminator and writes it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  WCHAR wide[8];
  // Filled with a visible character, so the terminator that ends the string below must have been
  // written by the call.
  for (WCHAR& w : wide) w = L'#';
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::wstring(wide), L"abc");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 8), 3)
      << "an explicit length writes no terminator";

  // The accented letter takes two bytes, and the terminator makes three.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(narrow, "\xC3\xA9");

  // The lambdas capture nothing, so they convert to plain function pointers. Each makes one call
  // that must return 0.
  struct Failure {
    const char* name;
    int (*call)();
    DWORD error;
  };
  const Failure failures[] = {
      {"wide buffer too small",
       [] {
         // Four characters and the terminator need five places, so the buffer is too small by the
         // terminator alone.
         WCHAR w[4];
         return MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, w, 4);
       },
       ERROR_INSUFFICIENT_BUFFER},
      {"narrow buffer splits a character",
       [] {
         // "a" takes one byte and the accented letter two. The buffer has room for only half of
         // the letter, and the call must fail instead of cutting it.
         char n[2];
         return WideCharToMultiByte(CP_UTF8, 0, L"a\u00E9", 2, n, 2, nullptr, nullptr);
       },
       ERROR_INSUFFICIENT_BUFFER},
      {"zero input length",
       [] {
         WCHAR w[4];
         return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 4);
       },
       ERROR_INVALID_PARAMETER},
      {"null input",
       [] {
         WCHAR w[4];
         return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 4);
       },
       ERROR_INVALID_PARAMETER},
      {"null output with a size",
       [] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page",
       [] {
         WCHAR w[4];
         return MultiByteToWideChar(12345, 0, "a", 1, w, 4);
       },
       ERROR_INVALID_PARAMETER},
  };
  for (const Failure& f : failures) {
    // Cleared for each row so that an error left by the previous one can't pass for this one.
    SetLastError(0);
    EXPECT_EQ(f.call(), 0) << f.name;
    EXPECT_EQ(GetLastError(), f.error) << f.name;
  }
}

TEST(Win32Strings, CaseInsensitiveComparisonFoldsToLowerCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    size_t n;  // 0: whole strings through _wcsicmp
    int sign;
  };
  // "_" (0x5F) lies between "A" (0x41) and "a" (0x61). It sorts before "A" only if letters are
  // folded to lower case; folding to upper case would turn the sign round. With n = 3, "VESx" and
  // "vesY" are equal because the comparison stops before the fourth character.
  const Case cases[] = {
      {L"Clip.VES", L"clip.ves", 0, 0},
      {L".aes", L".AES", 0, 0},
      {L"a", L"B", 0, -1},
      {L"b", L"A", 0, 1},
      {L"_", L"A", 0, -1},
      {L"abc", L"ab", 0, 1},
      {L"ab", L"abc", 0, -1},
      {L"VESx", L"vesY", 3, 0},
      {L"ab", L"AC", 2, -1},
      {L"", L"", 0, 0},
  };
  for (const Case& c : cases) {
    const int r = c.n == 0 ? _wcsicmp(c.a, c.b) : _wcsnicmp(c.a, c.b, c.n);
    // Only the sign of the result is compared, reduced to -1, 0 or 1, because the size of the
    // number carries no meaning.
    EXPECT_EQ((r > 0) - (r < 0), c.sign)
        << std::wstring(c.a).size() << "/" << std::wstring(c.b).size();
  }
  EXPECT_EQ(lstrlenW(L"four"), 4);
  // Unlike wcslen, lstrlenW accepts null and gives 0.
  EXPECT_EQ(lstrlenW(nullptr), 0);
}
