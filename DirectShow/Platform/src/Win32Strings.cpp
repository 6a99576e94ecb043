// Text conversion between UTF-8 (every supported code page here) and wide text (UTF-32), with
// the documented size-query, terminator and error conventions; the wide-string helpers.
// Narrow text here is what the system hands out: file names, arguments and the environment are
// bytes that need not be UTF-8. So that every such name survives the way through wide text and
// back, each byte that does not decode becomes the lone surrogate U+DC80..U+DCFF (U+DC00 plus the
// byte; only bytes from 0x80 up can fail to decode), and converting back turns that surrogate
// into its byte again, as other runtimes that put byte names behind wide strings do. Input that
// is still invalid either fails (the *_ERR_INVALID_CHARS flags, which ask for well-formed text
// and so refuse the escapes too) or is replaced: a lone surrogate outside U+DC80..U+DCFF by
// U+FFFD, or, converting to an ANSI code page, by the default character, reported through
// lpUsedDefaultChar.
#include "Win32Internal.h"

namespace zel::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr uint32_t kEscapeBase = 0xDC00;

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The wide unit that stands for a byte that does not decode.
wchar_t EscapeByte(unsigned char b) { return static_cast<wchar_t>(kEscapeBase + b); }

// Whether c is such a unit; *pByte is then its byte.
bool IsEscapedByte(uint32_t c, char* pByte) {
  if (c < kEscapeBase + 0x80 || c > kEscapeBase + 0xFF) return false;
  *pByte = static_cast<char>(c - kEscapeBase);
  return true;
}

// Decodes one UTF-8 sequence at text[i..end). Returns false for an ill-formed sequence and sets
// *length to its maximal subpart (at least 1), the unit that one replacement character stands for.
bool DecodeUtf8(const unsigned char* text, size_t i, size_t end, char32_t* out, size_t* length) {
  const unsigned char lead = text[i];
  *length = 1;
  if (lead < 0x80) {
    *out = lead;
    return true;
  }
  size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // the valid range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return false;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= end) return false;
    const unsigned char b = text[i + k];
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return false;
    c = (c << 6) | (b & 0x3F);
    *length = k + 1;
  }
  *out = c;
  return true;
}

// Decodes one unit of a name's bytes at text[i..end): a UTF-8 sequence, else its first byte as its
// escape (*length 1). Returns false for such a byte.
bool DecodeOrEscape(const unsigned char* text, size_t i, size_t end, char32_t* out,
                    size_t* length) {
  if (DecodeUtf8(text, i, end, out, length)) return true;
  *out = static_cast<char32_t>(EscapeByte(text[i]));
  *length = 1;
  return false;
}

// Decodes one code point of wide text at text[i..end): a scalar value, or a UTF-16 surrogate
// pair (two units). Returns false for a lone surrogate or a value past U+10FFFF.
bool DecodeWide(const WCHAR* text, size_t i, size_t end, char32_t* out, size_t* length) {
  const uint32_t c = static_cast<uint32_t>(text[i]);
  *length = 1;
  if (c > 0x10FFFF) return false;
  if (!IsSurrogate(c)) {
    *out = c;
    return true;
  }
  if (c >= 0xDC00 || i + 1 >= end) return false;
  const uint32_t low = static_cast<uint32_t>(text[i + 1]);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  *out = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  *length = 2;
  return true;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

enum class ECodePage { Ansi, Utf8, Unsupported };

ECodePage Classify(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
      return ECodePage::Ansi;
    case CP_UTF8:
      return ECodePage::Utf8;
    default:
      return ECodePage::Unsupported;
  }
}

// Lowers ASCII letters only.
wchar_t FoldAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

bool WideToUtf8(const WCHAR* text, size_t count, std::string* out, DWORD* error) {
  out->clear();
  for (size_t i = 0; i < count;) {
    char32_t c;
    size_t length;
    char byte;
    if (DecodeWide(text, i, count, &c, &length)) {
      AppendUtf8(c, out);
    } else if (IsEscapedByte(static_cast<uint32_t>(text[i]), &byte)) {
      out->push_back(byte);
    } else {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return false;
    }
    i += length;
  }
  return true;
}

bool WideToUtf8(const WCHAR* text, std::string* out, DWORD* error) {
  return WideToUtf8(text, wcslen(text), out, error);
}

std::wstring Utf8ToWideEscaped(const std::string& text) {
  std::wstring out;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t length;
    DecodeOrEscape(bytes, i, text.size(), &c, &length);
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

}  // namespace zel::win32

using namespace zel::win32;

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  const ECodePage page = Classify(CodePage);
  if (page == ECodePage::Unsupported || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
      cbMultiByte < -1 || cchWideChar < 0 || (lpWideCharStr == nullptr && cchWideChar > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed =
      page == ECodePage::Utf8
          ? MB_ERR_INVALID_CHARS
          : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  const size_t count =
      cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);

  size_t produced = 0;
  for (size_t i = 0; i < count;) {
    char32_t c;
    size_t length;
    if (!DecodeOrEscape(bytes, i, count, &c, &length) && strict) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    if (cchWideChar > 0) {
      if (produced >= static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      lpWideCharStr[produced] = static_cast<wchar_t>(c);
    }
    ++produced;
    i += length;
  }
  return static_cast<int>(produced);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  const ECodePage page = Classify(CodePage);
  if (page == ECodePage::Unsupported || lpWideCharStr == nullptr || cchWideChar == 0 ||
      cchWideChar < -1 || cbMultiByte < 0 || (lpMultiByteStr == nullptr && cbMultiByte > 0) ||
      (page == ECodePage::Utf8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed = page == ECodePage::Utf8
                            ? WC_ERR_INVALID_CHARS
                            : (WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                               WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  const size_t count =
      cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;

  std::string unit;
  size_t produced = 0;
  for (size_t i = 0; i < count;) {
    char32_t c;
    size_t length;
    char byte;
    unit.clear();
    if (DecodeWide(lpWideCharStr, i, count, &c, &length)) {
      AppendUtf8(c, &unit);
    } else if (strict) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    } else if (IsEscapedByte(static_cast<uint32_t>(lpWideCharStr[i]), &byte)) {
      unit.push_back(byte);
    } else if (page == ECodePage::Utf8) {
      AppendUtf8(kReplacement, &unit);
    } else {
      unit.push_back(lpDefaultChar ? lpDefaultChar[0] : '?');
      if (lpUsedDefaultChar) *lpUsedDefaultChar = TRUE;
    }
    if (cbMultiByte > 0) {
      if (produced + unit.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      unit.copy(lpMultiByteStr + produced, unit.size());
    }
    produced += unit.size();
    i += length;
  }
  return static_cast<int>(produced);
}

extern "C" UINT WINAPI GetACP(void) { return CP_UTF8; }

extern "C" UINT WINAPI GetOEMCP(void) { return CP_UTF8; }

extern "C" int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString ? static_cast<int>(strlen(lpString)) : 0;
}

extern "C" int WINAPI lstrlenW(LPCWSTR lpString) {
  return lpString ? static_cast<int>(wcslen(lpString)) : 0;
}

// Ordinal comparisons (Windows compares by locale; our callers compare for equality).
extern "C" int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  const int r = wcscmp(lpString1 ? lpString1 : L"", lpString2 ? lpString2 : L"");
  return (r > 0) - (r < 0);
}

extern "C" int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  const int r = _wcsicmp(lpString1 ? lpString1 : L"", lpString2 ? lpString2 : L"");
  return (r > 0) - (r < 0);
}

extern "C" LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i] != L'\0'; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = L'\0';
  return lpString1;
}

extern "C" int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const wchar_t a = FoldAscii(string1[i]);
    const wchar_t b = FoldAscii(string2[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == L'\0') return 0;
  }
  return 0;
}

extern "C" int _wcsicmp(const wchar_t* string1, const wchar_t* string2) {
  return _wcsnicmp(string1, string2, static_cast<size_t>(-1));
}
