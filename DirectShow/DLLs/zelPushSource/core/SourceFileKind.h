// Whether an opened source is a file the reader can follow. A pipe has no size and a read on it
// waits for the other end, which no stop could end; such handles are refused at open.
#pragma once

#include "ZelPlatform.h"

// ERROR_SUCCESS for a file on a disk; otherwise the Win32 error that the open is refused with
// (ERROR_NOT_SUPPORTED).
DWORD SourceFileRefusal(HANDLE hFile);
