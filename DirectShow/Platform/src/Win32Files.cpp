// Files on POSIX descriptors with Win32 semantics: access rights, creation dispositions, sharing
// modes (enforced between the handles of this process), the read-only attribute, synchronous
// reads and writes, the file pointer and size, and the path operations.
// Opening never blocks: every open is non-blocking, and only regular files, character devices
// and (with FILE_FLAG_BACKUP_SEMANTICS) directories are kept. A FIFO, socket or block device is
// refused with ERROR_NOT_SUPPORTED: a read on a FIFO or socket could wait forever, which no caller
// expects. Character devices are switched to blocking mode, so a read waits as on Windows; regular
// files stay non-blocking, which changes nothing for a file on a disk (its reads never wait for
// data) but makes the kernel's interfaces that look like files (/proc/kmsg, a trace pipe) fail a
// read instead of waiting for ever. GetFileType tells a caller which kind a handle is.
#include "Win32Internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace zel::win32 {
namespace {

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = GENERIC_ALL | DELETE;
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// What one open handle asks of a file and lets others do, for the sharing check.
struct ShareEntry {
  FileIdentity id;
  bool read, write, del;
  DWORD share;
};

bool Conflicts(const ShareEntry& a, const ShareEntry& b) {
  return (a.read && !(b.share & FILE_SHARE_READ)) || (a.write && !(b.share & FILE_SHARE_WRITE)) ||
         (a.del && !(b.share & FILE_SHARE_DELETE)) || (b.read && !(a.share & FILE_SHARE_READ)) ||
         (b.write && !(a.share & FILE_SHARE_WRITE)) || (b.del && !(a.share & FILE_SHARE_DELETE));
}

// The open handles' sharing records. Lock rule: g_shareLock guards g_shares.
std::mutex g_shareLock;
std::vector<ShareEntry*> g_shares;

bool ShareAdmit(ShareEntry* entry) {
  std::lock_guard<std::mutex> lock(g_shareLock);
  for (const ShareEntry* other : g_shares) {
    if (other->id == entry->id && Conflicts(*entry, *other)) return false;
  }
  g_shares.push_back(entry);
  return true;
}

void ShareRemove(ShareEntry* entry) {
  std::lock_guard<std::mutex> lock(g_shareLock);
  g_shares.erase(std::remove(g_shares.begin(), g_shares.end(), entry), g_shares.end());
}

// Deleting needs every open handle of the file to share deletion.
bool DeleteAllowed(const FileIdentity& id) {
  std::lock_guard<std::mutex> lock(g_shareLock);
  return std::none_of(g_shares.begin(), g_shares.end(), [&](const ShareEntry* e) {
    return e->id == id && !(e->share & FILE_SHARE_DELETE);
  });
}

class CFile : public CKernelObject {
 public:
  CFile(int fd, const ShareEntry& share, bool canRead, bool canWrite, std::string deleteOnClose)
      : CKernelObject(EObjectKind::File),
        m_fd(fd),
        m_share(share),
        m_bCanRead(canRead),
        m_bCanWrite(canWrite),
        m_deleteOnClosePath(std::move(deleteOnClose)) {}
  ~CFile() override {
    if (m_bRegistered) ShareRemove(&m_share);
    if (!m_deleteOnClosePath.empty()) unlink(m_deleteOnClosePath.c_str());
    close(m_fd);
  }
  bool Register() { return m_bRegistered = ShareAdmit(&m_share); }

  const int m_fd;
  ShareEntry m_share;
  const bool m_bCanRead;
  const bool m_bCanWrite;

 private:
  const std::string m_deleteOnClosePath;
  bool m_bRegistered = false;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL FailErrno() { return Fail(ZelWin32ErrorFromErrno(errno)); }

// A missing path is "file not found" when its folder exists, else "path not found", as Windows
// tells the two apart.
DWORD MissingPathError(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD PathErrno(int err, const std::string& path) {
  return err == ENOENT ? MissingPathError(path) : ZelWin32ErrorFromErrno(err);
}

// A Win32 path argument of either width as UTF-8; false with the last error set when there is
// none.
bool PathArgument(LPCSTR path, std::string* out) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (*path == '\0') return Fail(ERROR_PATH_NOT_FOUND);
  out->assign(path);
  return true;
}

bool PathArgument(LPCWSTR path, std::string* out) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (*path == L'\0') return Fail(ERROR_PATH_NOT_FOUND);
  DWORD error = ERROR_SUCCESS;
  if (!WideToUtf8(path, out, &error)) return Fail(error);
  return true;
}

// The body of a path function's A and W forms: op on the UTF-8 path, or failure (the last error
// set) when the argument names none.
template <class Char, class Result, class Op>
Result OnPath(const Char* path, Result failure, Op op) {
  std::string utf8;
  return PathArgument(path, &utf8) ? op(utf8) : failure;
}

bool ReadOnlyMode(mode_t mode) { return (mode & kAnyWriteBit) == 0; }

int OpenNonBlocking(const std::string& path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if ((flags & FILE_FLAG_OVERLAPPED) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  const bool canRead = (access & kReadRights) != 0;
  const bool canWrite = (access & kWriteRights) != 0;
  const bool appendOnly = (access & FILE_APPEND_DATA) != 0 &&
                          (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0;
  const bool deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (disposition == TRUNCATE_EXISTING && !canWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;

  // Truncation waits for the sharing check, so a refused open changes nothing. A new file
  // (O_EXCL) is told apart from an existing one for ERROR_ALREADY_EXISTS.
  // Truncating without write access (CREATE_ALWAYS with GENERIC_READ) still needs a writable fd.
  int baseFlags = O_RDONLY;
  if (canWrite) {
    baseFlags = canRead ? O_RDWR : O_WRONLY;
  } else if (truncate) {
    baseFlags = O_RDWR;
  }
  if (appendOnly) baseFlags |= O_APPEND;
  bool existed = true;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (disposition == CREATE_NEW) {
      fd = OpenNonBlocking(path, baseFlags | O_CREAT | O_EXCL);
      existed = false;
      break;
    }
    fd = OpenNonBlocking(path, baseFlags);
    existed = true;
    if (fd >= 0 || errno != ENOENT || disposition == OPEN_EXISTING ||
        disposition == TRUNCATE_EXISTING)
      break;
    fd = OpenNonBlocking(path, baseFlags | O_CREAT | O_EXCL);
    existed = false;
    if (fd < 0 && errno == EEXIST) continue;  // created by someone else meanwhile: open it
    break;
  }
  if (fd < 0) {
    const int err = errno;
    // Write access to a FIFO without a reader, or a socket: never a file to us.
    SetLastError(err == ENXIO ? ERROR_NOT_SUPPORTED : PathErrno(err, path));
    return INVALID_HANDLE_VALUE;
  }

  struct stat st;
  DWORD refusal = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0) {
    refusal = ZelWin32ErrorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) refusal = ERROR_ACCESS_DENIED;
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    refusal = ERROR_NOT_SUPPORTED;
  } else if (existed && (canWrite || truncate || deleteOnClose) && ReadOnlyMode(st.st_mode)) {
    refusal = ERROR_ACCESS_DENIED;  // the read-only attribute
  } else if (!S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = ZelWin32ErrorFromErrno(errno);
  }
  if (refusal != ERROR_SUCCESS) {
    close(fd);
    SetLastError(refusal);
    return INVALID_HANDLE_VALUE;
  }

  const ShareEntry entry{{st.st_dev, st.st_ino},
                         canRead,
                         canWrite,
                         deleteOnClose || (access & kDeleteRights) != 0,
                         share};
  std::shared_ptr<CFile> file(
      new (std::nothrow) CFile(fd, entry, canRead, canWrite, deleteOnClose ? path : std::string()));
  if (!file) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (!file->Register()) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && existed && ftruncate(fd, 0) != 0) {
    SetLastError(ZelWin32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(file);
  if (!handle) return INVALID_HANDLE_VALUE;
  const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

std::shared_ptr<CFile> LookupFile(HANDLE handle) {
  return LookupHandleAs<CFile>(handle, EObjectKind::File);
}

// The body of ReadFile and WriteFile: *pcbDone reset, the handle, no overlapped I/O, a buffer for
// a non-empty transfer and the access right, then step(fd, done, left) (read or write) repeated
// over interruptions and short counts. A step that moves nothing ends a read (the end of the
// file) and fails a write (the disk is full). *pcbDone is what moved, also on failure.
template <class Step>
BOOL TransferAll(HANDLE hFile, const void* pBuffer, DWORD cb, LPDWORD pcbDone,
                 LPOVERLAPPED pOverlapped, bool bWrite, Step step) {
  if (pcbDone) *pcbDone = 0;
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (pOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  if (pBuffer == nullptr && cb > 0) return Fail(ERROR_NOACCESS);
  if (!(bWrite ? file->m_bCanWrite : file->m_bCanRead)) return Fail(ERROR_ACCESS_DENIED);
  DWORD total = 0;
  BOOL bResult = TRUE;
  while (total < cb) {
    const ssize_t n = step(file->m_fd, total, cb - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bResult = FailErrno();
      break;
    }
    if (n == 0) {
      if (bWrite) bResult = Fail(ERROR_DISK_FULL);
      break;
    }
    total += static_cast<DWORD>(n);
  }
  if (pcbDone) *pcbDone = total;
  return bResult;
}

BOOL DeletePath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Fail(PathErrno(errno, path));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && ReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!DeleteAllowed({st.st_dev, st.st_ino})) return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(path.c_str()) != 0) return Fail(PathErrno(errno, path));
  return TRUE;
}

DWORD AttributesOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(PathErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (ReadOnlyMode(st.st_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
  return attributes;
}

BOOL SetAttributes(const std::string& path, DWORD attributes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(PathErrno(errno, path));
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    mode &= ~kAnyWriteBit;
  } else if (ReadOnlyMode(mode)) {
    mode |= S_IWUSR;
  }
  if (chmod(path.c_str(), mode) != 0) return Fail(PathErrno(errno, path));
  return TRUE;
}

BOOL MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return TRUE;
  const int err = errno;
  return Fail(err == EEXIST   ? ERROR_ALREADY_EXISTS
              : err == ENOENT ? ERROR_PATH_NOT_FOUND
                              : PathErrno(err, path));
}

BOOL RemoveDirectoryPath(const std::string& path) {
  if (rmdir(path.c_str()) == 0) return TRUE;
  const int err = errno;
  return Fail(err == ENOTDIR ? ERROR_DIRECTORY : PathErrno(err, path));
}

std::string TempFolder() {
  const char* dir = getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace
}  // namespace zel::win32

using namespace zel::win32;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE) {
  return OnPath(lpFileName, INVALID_HANDLE_VALUE, [&](const std::string& path) {
    return OpenFile(path, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                    dwFlagsAndAttributes);
  });
}

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE) {
  return OnPath(lpFileName, INVALID_HANDLE_VALUE, [&](const std::string& path) {
    return OpenFile(path, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                    dwFlagsAndAttributes);
  });
}

extern "C" BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  char* const buffer = static_cast<char*>(lpBuffer);
  return TransferAll(
      hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped, false,
      [buffer](int fd, DWORD done, DWORD left) { return read(fd, buffer + done, left); });
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  const char* const buffer = static_cast<const char*>(lpBuffer);
  return TransferAll(
      hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped, true,
      [buffer](int fd, DWORD done, DWORD left) { return write(fd, buffer + done, left); });
}

extern "C" BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                        PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return FALSE;
  int whence;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  const off_t position = lseek(file->m_fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
  if (position < 0) {
    // With a valid origin, EINVAL means the position would be negative.
    return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ZelWin32ErrorFromErrno(errno));
  }
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = static_cast<LONGLONG>(position);
  return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                       PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  if (lpDistanceToMoveHigh) {
    distance.QuadPart = static_cast<LONGLONG>(
        (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
        static_cast<uint32_t>(lDistanceToMove));
  } else {
    distance.QuadPart = lDistanceToMove;
  }
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  const off_t before = lseek(file->m_fd, 0, SEEK_CUR);
  LARGE_INTEGER position;
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh == nullptr && position.QuadPart > 0xFFFFFFFELL) {
    lseek(file->m_fd, before, SEEK_SET);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = position.u.HighPart;
  SetLastError(NO_ERROR);
  return position.u.LowPart;
}

extern "C" BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpFileSize == nullptr) return Fail(ERROR_NOACCESS);
  struct stat st;
  if (fstat(file->m_fd, &st) != 0) return FailErrno();
  lpFileSize->QuadPart = static_cast<LONGLONG>(st.st_size);
  return TRUE;
}

extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.u.HighPart);
  SetLastError(NO_ERROR);
  return size.u.LowPart;
}

extern "C" DWORD WINAPI GetFileType(HANDLE hFile) {
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat st;
  if (fstat(file->m_fd, &st) != 0) {
    SetLastError(ZelWin32ErrorFromErrno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

// One handle per standard stream, made at the first call. Lock rule: the mutex guards the
// array; never destroyed, like the handle table.
extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
  using namespace zel::win32;
  if (nStdHandle != STD_INPUT_HANDLE && nStdHandle != STD_OUTPUT_HANDLE &&
      nStdHandle != STD_ERROR_HANDLE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = static_cast<int>(STD_INPUT_HANDLE - nStdHandle);  // 0, 1, 2
  static CNeverDestroyed<std::mutex> handlesLock;
  static HANDLE handles[3] = {};
  std::lock_guard<std::mutex> lock(handlesLock.Get());
  if (handles[fd]) return handles[fd];
  const int mode = fcntl(fd, F_GETFL);
  struct stat st;
  if (mode < 0 || fstat(fd, &st) != 0) return nullptr;  // no such descriptor
  const int access = mode & O_ACCMODE;
  const ShareEntry entry{{st.st_dev, st.st_ino}, false, false, false, 0};
  std::shared_ptr<CFile> file(
      new (std::nothrow) CFile(fd, entry, access != O_WRONLY, access != O_RDONLY, std::string()));
  if (!file) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  handles[fd] = InsertHandle(file);
  return handles[fd];
}

extern "C" BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->m_bCanWrite) return Fail(ERROR_ACCESS_DENIED);
  const off_t position = lseek(file->m_fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->m_fd, position) != 0) return FailErrno();
  return TRUE;
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<CFile> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->m_bCanWrite) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(file->m_fd) != 0 && errno != EINVAL) return FailErrno();
  return TRUE;
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  return OnPath(lpFileName, FALSE, DeletePath);
}

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  return OnPath(lpFileName, FALSE, DeletePath);
}

extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  return OnPath(lpFileName, INVALID_FILE_ATTRIBUTES, AttributesOf);
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  return OnPath(lpFileName, INVALID_FILE_ATTRIBUTES, AttributesOf);
}

extern "C" BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  return OnPath(lpFileName, FALSE,
                [&](const std::string& path) { return SetAttributes(path, dwFileAttributes); });
}

extern "C" BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  return OnPath(lpFileName, FALSE,
                [&](const std::string& path) { return SetAttributes(path, dwFileAttributes); });
}

extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  return OnPath(lpPathName, FALSE, MakeDirectory);
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  return OnPath(lpPathName, FALSE, MakeDirectory);
}

extern "C" BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  return OnPath(lpPathName, FALSE, RemoveDirectoryPath);
}

extern "C" BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  return OnPath(lpPathName, FALSE, RemoveDirectoryPath);
}

extern "C" DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  if (lpBuffer == nullptr && nBufferLength > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyOutString(Utf8ToWideEscaped(TempFolder()), lpBuffer, nBufferLength);
}

extern "C" DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  if (lpBuffer == nullptr && nBufferLength > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyOutString(TempFolder(), lpBuffer, nBufferLength);
}
