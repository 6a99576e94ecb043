// The Linux writer check: the open descriptors of every process in /proc (this one included, so a
// writer thread of the reader's own process counts) are compared with the file's device and
// inode, and a match whose open flags grant writing is a writer. The scan looks at this process
// first and stops at the first writer found. It is run only when the growth watch asks: at the
// first wait, after a writer's close was reported (inotify IN_CLOSE_WRITE), or at the slow poll
// when no notification can come.
//
// Why not a read lease (F_SETLEASE F_RDLCK fails with EAGAIN while anybody has the file open for
// writing, in two system calls): it needs the file's owner or CAP_LEASE, and while it is held a
// writer's open blocks and this process receives SIGIO, whose default action ends it — not a thing
// a module inside a host may risk. The scan needs no right beyond reading /proc/<pid>/fd, which a
// process has for the processes of its own user (root: all).
//
// Limits: processes of other users are not seen by an unprivileged reader; on a network file
// system (NFS, SMB, 9p, Ceph, AFS, FUSE) other clients' handles are never seen, so the check there
// reports a writer for ever and the stream ends by the signal only.
#include "core/WriterCheck.h"
#include "PosixPath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

const DWORD SCAN_POLL_MILLISECONDS = 250;

// Closes a directory stream when the scope ends.
struct CDirCloser {
  void operator()(DIR* pDir) const { closedir(pDir); }
};
using CDirPtr = std::unique_ptr<DIR, CDirCloser>;

class CProcScan : public CWriterCheck {
 public:
  CProcScan(dev_t device, ino_t inode, bool bSees)
      : m_device(device), m_inode(inode), m_bSees(bSees) {}

  bool SeesWriters() const override { return m_bSees; }
  DWORD PollMilliseconds() const override { return SCAN_POLL_MILLISECONDS; }

  bool HasWriter() override {
    if (!m_bSees) return true;
    const int fdProc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdProc < 0) return true;
    CDirPtr proc(fdopendir(fdProc));
    if (!proc) {
      close(fdProc);
      return true;
    }
    // This process first: a writer thread of the host is found without the scan.
    if (ProcessWrites(fdProc, "self")) return true;
    bool bFound = false;
    bool bSawSelf = false;
    const long lSelf = static_cast<long>(getpid());
    while (!bFound) {
      const dirent* pEntry = readdir(proc.get());
      if (!pEntry) break;
      char* pEnd = nullptr;
      const long lPid = std::strtol(pEntry->d_name, &pEnd, 10);
      if (lPid <= 0 || *pEnd != '\0') continue;
      if (lPid == lSelf) {
        bSawSelf = true;
        continue;
      }
      bFound = ProcessWrites(fdProc, pEntry->d_name);
    }
    // Without our own entry /proc is not this process's view (another namespace): no answer.
    return bFound || !bSawSelf;
  }

 private:
  // True when one of the process's descriptors names the file and was opened for writing.
  bool ProcessWrites(int fdProc, const char* pszPid) const {
    char szFolder[NAME_MAX + 8];
    std::snprintf(szFolder, sizeof(szFolder), "%s/fd", pszPid);
    const int fdFolder = openat(fdProc, szFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0) return false;  // gone, or another user's process
    CDirPtr folder(fdopendir(fdFolder));
    if (!folder) {
      close(fdFolder);
      return false;
    }
    for (;;) {
      const dirent* pEntry = readdir(folder.get());
      if (!pEntry) return false;
      if (pEntry->d_name[0] == '.') continue;
      struct stat st;
      if (fstatat(fdFolder, pEntry->d_name, &st, 0) != 0) continue;
      if (st.st_ino != m_inode || st.st_dev != m_device) continue;
      if (OpenedForWriting(fdProc, pszPid, pEntry->d_name)) return true;
    }
  }

  // The access mode of one descriptor, from /proc/<pid>/fdinfo/<fd>.
  static bool OpenedForWriting(int fdProc, const char* pszPid, const char* pszFd) {
    char szInfo[2 * NAME_MAX + 16];
    std::snprintf(szInfo, sizeof(szInfo), "%s/fdinfo/%s", pszPid, pszFd);
    const int fd = openat(fdProc, szInfo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t cb;
    do {
      cb = read(fd, text, sizeof(text) - 1);
    } while (cb < 0 && errno == EINTR);
    close(fd);
    if (cb <= 0) return false;
    text[cb] = '\0';
    const char* pFlags = std::strstr(text, "flags:");
    if (!pFlags) return false;
    const long lFlags = std::strtol(pFlags + 6, nullptr, 8);
    return (lFlags & O_ACCMODE) == O_WRONLY || (lFlags & O_ACCMODE) == O_RDWR;
  }

  const dev_t m_device;
  const ino_t m_inode;
  const bool m_bSees;
};

}  // namespace

CWriterCheck* CWriterCheck::Create(HANDLE, LPCWSTR pszPath) {
  // The file by its path (the module sees handles, not descriptors), as it is when the reader
  // first waits: replaced since Load, the path names another file, whose writers are checked.
  const std::unique_ptr<char[]> path = Utf8Path(pszPath);
  struct stat st;
  struct statfs fs;
  const bool bKnown = path && stat(path.get(), &st) == 0 && statfs(path.get(), &fs) == 0;
  if (!bKnown) return new (std::nothrow) CProcScan(0, 0, false);
  return new (std::nothrow) CProcScan(st.st_dev, st.st_ino, !IsNetworkFileSystem(fs));
}
