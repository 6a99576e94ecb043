// Whether a file is still open for writing anywhere, for a reader that ends the stream when the
// last writer has closed the file. One implementation per platform: on Windows the file is opened
// once more with a share mode that refuses writers (a sharing violation means that some handle
// has write access); on Linux the descriptors of every process the caller may inspect are looked
// up in /proc. The growth watch asks while its reader waits, when the platform reports a writer's
// close (Linux), when the check's probing thread found no writer (Windows), or at most every
// PollMilliseconds() where neither can be had.
#pragma once

#include "ZelPlatform.h"

class CWriterCheck {
 public:
  // The check for the open file hFile (not owned; open until the check is deleted) named by
  // pszPath (may be NULL: then no writer can be seen); NULL when out of memory.
  static CWriterCheck* Create(HANDLE hFile, LPCWSTR pszPath);
  virtual ~CWriterCheck() = default;

  // False when this platform cannot see every handle that may write the file (Linux: a network
  // file system, whose other clients hold handles we cannot see; no path; no /proc): HasWriter
  // then always answers true.
  virtual bool SeesWriters() const = 0;
  // True while some handle holds the file open with write access, or when that cannot be told.
  // Called by the waiting thread only.
  virtual bool HasWriter() = 0;
  // The longest time between two checks of a wait that no close notification wakes.
  virtual DWORD PollMilliseconds() const = 0;

  // An auto-reset event set when, while armed, the check's probing thread found no writer (the
  // waiting thread then asks HasWriter itself); NULL when the check has no thread. Arm and
  // Disarm are called by the waiting thread when a wait that watches the event begins and ends;
  // after each report the thread rests until Arm is called again (also within a wait).
  virtual HANDLE Event() const { return nullptr; }
  virtual void Arm() {}
  virtual void Disarm() {}
};
