// Natively a path names the file whose name is its bytes, trailing dots and spaces included.
#include "core/SourcePath.h"

#include <cwchar>

size_t ResolvedPathLength(LPCWSTR path) { return std::wcslen(path); }
