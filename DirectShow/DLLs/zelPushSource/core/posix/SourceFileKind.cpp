// Natively our platform's CreateFileW already refuses FIFOs and sockets with ERROR_NOT_SUPPORTED;
// what it opens (regular files and character devices) can be read without waiting for another
// end, so nothing more is refused here.
#include "core/SourceFileKind.h"

DWORD SourceFileRefusal(HANDLE) { return ERROR_SUCCESS; }
