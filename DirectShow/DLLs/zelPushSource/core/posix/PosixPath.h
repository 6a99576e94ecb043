// What the Linux parts of core/ share about a file's path: its UTF-8 form, as the platform's
// CreateFileW converts it, and whether it lies on a network file system, whose other clients'
// writes and handles the local kernel neither reports nor shows.
#pragma once

#include <sys/statfs.h>

#include <memory>
#include <new>

#include "ZelPlatform.h"

// The path as UTF-8; NULL when there is none or it cannot be converted.
inline std::unique_ptr<char[]> Utf8Path(LPCWSTR pszPath) {
  std::unique_ptr<char[]> path;
  if (!pszPath || !*pszPath) return path;
  const int cb = WideCharToMultiByte(CP_UTF8, 0, pszPath, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 1) return path;
  path.reset(new (std::nothrow) char[static_cast<size_t>(cb)]);
  if (path &&
      WideCharToMultiByte(CP_UTF8, 0, pszPath, -1, path.get(), cb, nullptr, nullptr) != cb) {
    path.reset();
  }
  return path;
}

// True for the file systems whose files other hosts may write and hold open: NFS, SMB/CIFS, 9p,
// Ceph, AFS, FUSE (sshfs and the like), Coda, GPFS, Lustre.
inline bool IsNetworkFileSystem(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:
    case 0x517BUL:
    case 0xFF534D42UL:
    case 0xFE534D42UL:
    case 0x01021997UL:
    case 0x00C36400UL:
    case 0x5346414FUL:
    case 0x6B414653UL:
    case 0x65735546UL:
    case 0x73757245UL:
    case 0x47504653UL:
    case 0x0BD00BD0UL:
      return true;
    default:
      return false;
  }
}
