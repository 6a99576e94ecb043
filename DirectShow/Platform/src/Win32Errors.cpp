// The per-thread last error, the one mapping from errno values to Win32 error codes, and the
// system's texts of the codes this runtime produces (FormatMessageW).
#include "native/NativeWin32.h"
#include "native/NativeCom.h"
#include "native/NativeDShow.h"

#include <errno.h>

namespace {
// Each thread gets its own copy, starting at ERROR_SUCCESS, so a failure on one thread cannot
// overwrite the code another is about to read, and no lock is needed.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

// Reading does not reset the value: it stays until the next SetLastError on the same thread, so it
// means something only right after a call that reported failure or is known to set it.
extern "C" DWORD WINAPI GetLastError(void) { return t_lastError; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

// A plain lookup that leaves the last error alone: callers store the result themselves, as Fail
// and OpenFile do in Win32Files.cpp. Pass errno before another library call can change it. The
// function sees no path or operation, so callers that know more replace some results first.
extern "C" DWORD ZelWin32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    // PathErrno in Win32Files.cpp handles this value before coming here, because only the path
    // tells a missing file from a missing folder.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    // RemoveDirectoryPath reports ERROR_DIRECTORY for this value instead, since there the named
    // item itself may be the one that is not a folder.
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    // A device node without its device counts as a missing file. OpenFile catches ENXIO earlier
    // and turns it into ERROR_NOT_SUPPORTED, so changing this case does not change what a failed
    // open reports.
    case ENXIO:
    case ENODEV:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    // Windows refuses to open or delete a directory as a file with "access denied".
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    // An exhausted quota looks like a full disk to the caller. TransferAll uses the same code when
    // a write moves no bytes.
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    // This suits CREATE_NEW on an existing file; MakeDirectory substitutes ERROR_ALREADY_EXISTS
    // for folders.
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    // SetFilePointerEx does not use this result: after it has checked the origin, it reads EINVAL
    // as a negative position and returns ERROR_NEGATIVE_SEEK.
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:
      return ERROR_IO_DEVICE;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    // Shares the result of ENOMEM. TransferAll retries only EINTR, so a read on a descriptor left
    // non-blocking that has no data ready also fails with this code instead of waiting.
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
      return ERROR_BUSY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    // On Linux ENOTSUP and EOPNOTSUPP have the same value, so a further case for the latter would
    // not compile there.
    case ENOSYS:
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case EOVERFLOW:
      return ERROR_ARITHMETIC_OVERFLOW;
    case ESPIPE:
      return ERROR_SEEK;
    case EFAULT:
      return ERROR_NOACCESS;
    case EDEADLK:
      return ERROR_LOCK_VIOLATION;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EILSEQ:
      return ERROR_NO_UNICODE_TRANSLATION;
    // An unlisted errno still gives a nonzero code, so a failure cannot pass for ERROR_SUCCESS.
    // EINTR lands here too, which is why OpenNonBlocking and TransferAll retry it rather than map
    // it.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// --- the system's message texts -----------------------------------------------------------------

namespace {

// One row of the table FormatMessageW searches. The id holds Win32 codes and HRESULTs alike, hence
// the casts of the signed HRESULTs to DWORD.
struct MessageText {
  DWORD id;
  // Points at a string literal, so nothing is ever freed. Keep the text ASCII: FormatMessageW
  // widens it one byte at a time.
  const char* pText;
};

// Every Win32 error code this runtime sets and the COM and DirectShow HRESULTs it returns. Our own
// words, one line each, no inserts; FormatMessageW adds the line break the system's texts end with.
const MessageText g_messages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Invalid function."},
    {ERROR_FILE_NOT_FOUND, "File not found."},
    {ERROR_PATH_NOT_FOUND, "Path not found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files."},
    {ERROR_ACCESS_DENIED, "Access denied."},
    {ERROR_INVALID_HANDLE, "Invalid handle."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory."},
    {ERROR_BAD_FORMAT, "Bad format."},
    {ERROR_INVALID_DATA, "Invalid data."},
    {ERROR_OUTOFMEMORY, "Out of memory."},
    {ERROR_NOT_SAME_DEVICE, "Not the same device."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SEEK, "Cannot seek."},
    {ERROR_WRITE_FAULT, "Write fault."},
    {ERROR_READ_FAULT, "Read fault."},
    {ERROR_GEN_FAILURE, "General failure."},
    {ERROR_SHARING_VIOLATION, "Sharing violation: another handle has the file open."},
    {ERROR_LOCK_VIOLATION, "Lock violation."},
    {ERROR_HANDLE_EOF, "End of file reached."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "Not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_CANNOT_MAKE, "Cannot make the file or folder."},
    {ERROR_INVALID_PARAMETER, "Invalid parameter."},
    {ERROR_BROKEN_PIPE, "Broken pipe."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "No space left on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "Not implemented."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small."},
    {ERROR_INVALID_NAME, "Invalid name."},
    {ERROR_MOD_NOT_FOUND, "Module not found."},
    {ERROR_PROC_NOT_FOUND, "Procedure not found."},
    {ERROR_NEGATIVE_SEEK, "Seek before the start of the file."},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
    {ERROR_BUSY, "Busy."},
    {ERROR_BAD_PATHNAME, "Bad path name."},
    {ERROR_ALREADY_EXISTS, "Already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long."},
    {ERROR_FILE_TOO_LARGE, "The file is too large."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more items."},
    {ERROR_DIRECTORY, "Not a folder."},
    {ERROR_NOT_OWNER, "Not the owner."},
    {ERROR_TOO_MANY_POSTS, "Too many posts to the semaphore."},
    {ERROR_MR_MID_NOT_FOUND, "No text for this message number."},
    {ERROR_INVALID_ADDRESS, "Invalid address."},
    {ERROR_ARITHMETIC_OVERFLOW, "Arithmetic overflow."},
    {ERROR_IO_PENDING, "Input or output pending."},
    {ERROR_NOACCESS, "Invalid access to memory."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_BADDB, "The registry file is corrupt."},
    {ERROR_BADKEY, "Bad registry key."},
    {ERROR_CANTOPEN, "Cannot open the registry key."},
    {ERROR_CANTREAD, "Cannot read the registry key."},
    {ERROR_CANTWRITE, "Cannot write the registry key."},
    {ERROR_KEY_DELETED, "The registry key was deleted."},
    {ERROR_NO_UNICODE_TRANSLATION, "Not valid Unicode text."},
    {ERROR_IO_DEVICE, "Input or output error."},
    {ERROR_NOT_FOUND, "Not found."},
    {ERROR_NO_SYSTEM_RESOURCES, "Not enough system resources."},
    {ERROR_TIMEOUT, "Timed out."},
    {ERROR_INVALID_DATATYPE, "Invalid data type."},
    {ERROR_CANT_RESOLVE_FILENAME, "Cannot resolve the file name (too many symbolic links)."},
    {static_cast<DWORD>(S_FALSE), "Success, with a negative answer."},
    {static_cast<DWORD>(E_NOTIMPL), "Not implemented."},
    {static_cast<DWORD>(E_NOINTERFACE), "No such interface."},
    {static_cast<DWORD>(E_POINTER), "Invalid pointer."},
    {static_cast<DWORD>(E_ABORT), "Operation aborted."},
    {static_cast<DWORD>(E_FAIL), "Unspecified failure."},
    {static_cast<DWORD>(E_UNEXPECTED), "Unexpected failure."},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), "The class does not support aggregation."},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), "The module does not offer this class."},
    {static_cast<DWORD>(REGDB_E_READREGDB), "Cannot read the registry."},
    {static_cast<DWORD>(REGDB_E_WRITEREGDB), "Cannot write the registry."},
    {static_cast<DWORD>(REGDB_E_KEYMISSING), "A registry key is missing."},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), "Class not registered."},
    {static_cast<DWORD>(REGDB_E_IIDNOTREG), "Interface not registered."},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), "COM is not initialized on this thread."},
    {static_cast<DWORD>(CO_E_CLASSSTRING), "Invalid class string."},
    {static_cast<DWORD>(CO_E_DLLNOTFOUND), "The registered module cannot be loaded."},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE), "COM is initialized on this thread in another mode."},
    // The filter graph's, the memory allocator's and our base classes' (VFW_E_INVALIDMEDIATYPE
    // has the value of SELFREG_E_TYPELIB, which this runtime never returns).
    {static_cast<DWORD>(VFW_E_INVALIDMEDIATYPE), "The media type is not valid."},
    {static_cast<DWORD>(VFW_E_INVALID_DIRECTION), "The pin's direction is wrong for this."},
    {static_cast<DWORD>(VFW_E_ENUM_OUT_OF_SYNC),
     "The enumerator is out of date: the collection changed."},
    {static_cast<DWORD>(VFW_E_ALREADY_CONNECTED), "The pin is already connected."},
    {static_cast<DWORD>(VFW_E_NO_ACCEPTABLE_TYPES),
     "No media type acceptable to both pins was found."},
    {static_cast<DWORD>(VFW_E_NOT_CONNECTED), "The pin is not connected."},
    {static_cast<DWORD>(VFW_E_NO_ALLOCATOR), "No sample allocator is set."},
    {static_cast<DWORD>(VFW_E_RUNTIME_ERROR), "A run-time error occurred."},
    {static_cast<DWORD>(VFW_E_BUFFER_OVERFLOW), "The data does not fit the buffer."},
    {static_cast<DWORD>(VFW_E_BADALIGN), "The allocator's alignment is not valid."},
    {static_cast<DWORD>(VFW_E_ALREADY_COMMITTED),
     "The allocator is committed: its properties cannot change."},
    {static_cast<DWORD>(VFW_E_BUFFERS_OUTSTANDING), "Samples of the allocator are still in use."},
    {static_cast<DWORD>(VFW_E_NOT_COMMITTED), "The allocator is not committed."},
    {static_cast<DWORD>(VFW_E_SIZENOTSET), "The allocator's buffer size is not set."},
    {static_cast<DWORD>(VFW_E_NO_CLOCK), "No reference clock is set."},
    {static_cast<DWORD>(VFW_E_NOT_FOUND), "Not found in the graph."},
    {static_cast<DWORD>(VFW_E_NOT_STOPPED), "The filter is not stopped."},
    {static_cast<DWORD>(VFW_E_WRONG_STATE), "The filter is in the wrong state for this."},
    {static_cast<DWORD>(VFW_E_TYPE_NOT_ACCEPTED), "The media type is not accepted."},
    {static_cast<DWORD>(VFW_E_DUPLICATE_NAME), "A filter of this name is already in the graph."},
    {static_cast<DWORD>(VFW_E_TIMEOUT), "Timed out."},
    {static_cast<DWORD>(VFW_E_SAMPLE_TIME_NOT_SET), "The sample has no time stamps."},
    {static_cast<DWORD>(VFW_E_MEDIA_TIME_NOT_SET), "The sample has no media times."},
    {static_cast<DWORD>(VFW_E_NOT_IN_GRAPH), "The filter is not in a graph."},
};

}  // namespace

// Finds the text for a code, measures it with its line break, and copies it only if everything
// fits. Returns the length without the terminator, or 0 with the last error set.
// ERROR_ACCESS_DENIED gives "Access denied.", 14 characters plus 2 for the break, so the result is
// 16 and nSize must be at least 17.
extern "C" DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                       DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                                       va_list* Arguments) {
  (void)lpSource;
  (void)dwLanguageId;
  (void)Arguments;
  // Flags outside this set are refused. FORMAT_MESSAGE_ALLOCATE_BUFFER, for one, would make
  // lpBuffer the address of a pointer, while the code below writes characters straight into it.
  // IGNORE_INSERTS is accepted but changes nothing, as the texts have no inserts.
  const DWORD kKnown =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (dwFlags & ~kKnown) != 0 ||
      lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD id = dwMessageId;
  // For example, 0x80070005 becomes 5 and finds the ERROR_ACCESS_DENIED row, while E_FAIL
  // (0x80004005) keeps its full value. A row whose id itself starts with 0x8007 could therefore
  // never match; add the plain Win32 code instead.
  if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFFu;  // HRESULT_FROM_WIN32 of a code
  const char* pText = nullptr;
  for (const MessageText& m : g_messages) {
    if (m.id == id) pText = m.pText;
  }
  if (pText == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The line break at the end, unless the caller asked for none (the largest width).
  const bool bBreak = (dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const size_t cchText = strlen(pText);
  const size_t cch = cchText + (bBreak ? 2 : 0);
  // nSize counts characters, not bytes, and the 1 is for the terminator. Checking before the first
  // write leaves the buffer untouched on failure; a size of 0 always ends here.
  if (nSize < cch + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < cchText; ++i) lpBuffer[i] = static_cast<WCHAR>(pText[i]);
  // Widths other than the largest also keep the break, and the text is not wrapped to them.
  if (bBreak) {
    lpBuffer[cchText] = L'\r';
    lpBuffer[cchText + 1] = L'\n';
  }
  lpBuffer[cch] = L'\0';
  // Success leaves the last error as it was, so a caller can still read the code it has just
  // formatted.
  return static_cast<DWORD>(cch);
}
