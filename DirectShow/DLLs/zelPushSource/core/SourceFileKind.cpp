// The disk-file rule of SourceFileKind.h.
#include "SourceFileKind.h"

DWORD SourceFileRefusal(HANDLE hFile) {
  return GetFileType(hFile) == FILE_TYPE_DISK ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}
