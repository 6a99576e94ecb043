// The extension finder and the extension-to-kind rule; ResolvedPathLength is in the platform's
// posix/ or windows/ ResolvedPath.cpp.
#include "SourcePath.h"

#include <cwchar>

namespace {

bool IsComponentSeparator(WCHAR ch) { return ch == L'/' || ch == L'\\'; }

WCHAR LowerAscii(WCHAR ch) {
  return (ch >= L'A' && ch <= L'Z') ? static_cast<WCHAR>(ch - L'A' + L'a') : ch;
}

// Case-insensitive for ASCII letters only, so no locale can make another character match.
bool EqualsIgnoringAsciiCase(LPCWSTR text, LPCWSTR end, LPCWSTR lowerLiteral) {
  for (; *lowerLiteral; ++text, ++lowerLiteral) {
    if (text == end || LowerAscii(*text) != *lowerLiteral) return false;
  }
  return text == end;
}

// The extension of the last component of [path, end): its last '.', or end.
LPCWSTR FindExtensionIn(LPCWSTR path, LPCWSTR end) {
  LPCWSTR pDot = nullptr;
  for (LPCWSTR p = path; p != end; ++p) {
    if (IsComponentSeparator(*p)) {
      pDot = nullptr;
    } else if (*p == L'.') {
      pDot = p;
    }
  }
  return pDot ? pDot : end;
}

}  // namespace

LPCWSTR FindPathExtension(LPCWSTR path) { return FindExtensionIn(path, path + std::wcslen(path)); }

ESourceKind SourceKindFromPath(LPCWSTR path) {
  return path ? SourceKindOfName(path, ResolvedPathLength(path)) : ESourceKind::Other;
}

ESourceKind SourceKindOfName(LPCWSTR path, size_t cchResolved) {
  const LPCWSTR pEnd = path + cchResolved;
  const LPCWSTR pExtension = FindExtensionIn(path, pEnd);
  if (EqualsIgnoringAsciiCase(pExtension, pEnd, L".ves")) return ESourceKind::Video;
  if (EqualsIgnoringAsciiCase(pExtension, pEnd, L".aes")) return ESourceKind::Audio;
  return ESourceKind::Other;
}
