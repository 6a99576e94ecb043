// The extension finder and the extension-to-kind rule.
#include "SourcePath.h"

namespace {

bool IsComponentSeparator(WCHAR ch) { return ch == L'/' || ch == L'\\'; }

WCHAR LowerAscii(WCHAR ch) {
  return (ch >= L'A' && ch <= L'Z') ? static_cast<WCHAR>(ch - L'A' + L'a') : ch;
}

// Case-insensitive for ASCII letters only, so no locale can make another character match.
bool EqualsIgnoringAsciiCase(LPCWSTR text, LPCWSTR lowerLiteral) {
  for (; *lowerLiteral; ++text, ++lowerLiteral) {
    if (LowerAscii(*text) != *lowerLiteral) return false;
  }
  return *text == L'\0';
}

}  // namespace

LPCWSTR FindPathExtension(LPCWSTR path) {
  LPCWSTR pDot = nullptr;
  LPCWSTR p = path;
  for (; *p; ++p) {
    if (IsComponentSeparator(*p)) {
      pDot = nullptr;
    } else if (*p == L'.') {
      pDot = p;
    }
  }
  return pDot ? pDot : p;
}

ESourceKind SourceKindFromPath(LPCWSTR path) {
  if (!path) return ESourceKind::Other;
  const LPCWSTR pExtension = FindPathExtension(path);
  if (EqualsIgnoringAsciiCase(pExtension, L".ves")) return ESourceKind::Video;
  if (EqualsIgnoringAsciiCase(pExtension, L".aes")) return ESourceKind::Audio;
  return ESourceKind::Other;
}
