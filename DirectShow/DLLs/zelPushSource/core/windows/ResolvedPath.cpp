// Windows opens a path without its trailing dots and spaces ("clip.ves. ." opens clip.ves), unless
// the path begins with "\\?\", which turns that normalisation off.
#include "core/SourcePath.h"

#include <cwchar>

size_t ResolvedPathLength(LPCWSTR path) {
  size_t cch = std::wcslen(path);
  if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) return cch;
  while (cch > 0 && (path[cch - 1] == L'.' || path[cch - 1] == L' ')) --cch;
  return cch;
}
