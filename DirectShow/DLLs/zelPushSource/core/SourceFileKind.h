// Whether an opened source is a file the reader can follow. Only a file on a disk has a size and
// reads that return what is there; a pipe's read waits for the other end and a device's (a
// terminal's) for input, which no stop could end, so such handles are refused at open. Both
// platforms decide by GetFileType of the opened handle: on Windows a pipe or device path
// (\\.\pipe\..., NUL, CON); natively a character device (a terminal, /dev/zero), also reached
// through a symbolic link or /dev/stdin (FIFOs, sockets and block devices never open there).
#pragma once

#include "ZelPlatform.h"

// ERROR_SUCCESS for a file on a disk (FILE_TYPE_DISK); otherwise the Win32 error that the open is
// refused with (ERROR_NOT_SUPPORTED).
DWORD SourceFileRefusal(HANDLE hFile);
