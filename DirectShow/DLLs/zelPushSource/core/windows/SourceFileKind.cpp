// On Windows a path may name a pipe or a device (\\.\pipe\..., NUL, CON); only disk files pass.
#include "core/SourceFileKind.h"

DWORD SourceFileRefusal(HANDLE hFile) {
  return GetFileType(hFile) == FILE_TYPE_DISK ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}
