// Reading a file that another component may still be appending to. OpenSourceFile opens it for
// the filter; CGrowingFileReader reads it block by block for the pin's worker and decides when it
// has ended: a short read does not end the stream but waits for the end-of-writing signal
// (g_hWriteDoneEvent), and only a read after that signal that finds no byte ends it.
#pragma once

#include "ZelPlatform.h"
#include "StreamStatus.h"
#include "WriteDoneEvent.h"

// Opens the file by its wide path exactly as given, for reading only, sharing read and write with
// the writer. Returns S_OK and the handle in *phFile; E_POINTER for a null phFile; E_SOURCE_FAILED
// for a null path; otherwise the Win32 error as an HRESULT (0x80070002 for a missing file), with
// *phFile left as it was.
HRESULT OpenSourceFile(LPCWSTR path, HANDLE* phFile);

// The read state of one output stream.
//
// Threads: Attach, ReadBlock, Close, SetWaitMilliseconds and the accessors are called by one
// thread at a time (the pin's worker, or its owner while no worker runs). Wake and ClearWake may
// be called from any thread at any moment, also while ReadBlock waits. The reader takes no lock of
// its owner; while it waits it touches nothing that other threads read.
class CGrowingFileReader {
 public:
  static constexpr DWORD DEFAULT_WAIT_MILLISECONDS = 30000;

  CGrowingFileReader();
  ~CGrowingFileReader();
  CGrowingFileReader(const CGrowingFileReader&) = delete;
  CGrowingFileReader& operator=(const CGrowingFileReader&) = delete;

  // Takes ownership of hFile (NULL or INVALID_HANDLE_VALUE: no file) and a counted reference to
  // the slot's current event, so the stream can still end after another reader has ended and the
  // slot has moved on. Reading starts at llStartOffset. A file attached before is closed first.
  void Attach(HANDLE hFile, LONGLONG llStartOffset = 0);

  // Reads the next block of `length` bytes at the read offset into `buffer`, with one
  // positioning and one synchronous read; a failed read counts as a short read. Results:
  //   S_OK, *pcbRead == length     a whole block; the offset moves on by length.
  //   S_OK, 0 < *pcbRead < length  the end of writing is known: the last, shorter block; the
  //                                offset moves on by *pcbRead.
  //   READ_TIMED_OUT               a whole block is not there and the wait ended by time-out or
  //                                by Wake; offset unchanged, read the same block again.
  //   READ_END_OF_STREAM           the end of writing is known and no byte is left: the file is
  //                                closed and the hold on the event dropped.
  //   E_SOURCE_FAILED              no file (never attached, or after the end).
  //   E_POINTER                    a null pcbRead, or a null buffer with a non-zero length.
  // A short read before the end of writing is known waits up to the wait time on the slot's
  // current event (else the one this reader holds) and on the wake event; data appended during
  // the wait does not end it. When the signal releases the wait, the same offset is read again,
  // since the writer may have appended more. After READ_TIMED_OUT or READ_END_OF_STREAM the
  // buffer may hold bytes of an unfinished block; they are not data.
  HRESULT ReadBlock(void* buffer, DWORD length, DWORD* pcbRead);

  // Closes the file and drops the hold on the event. Idempotent; the destructor runs it.
  void Close();

  // Sets (Wake) or resets (ClearWake) the manual-reset wake event that a wait also watches. The
  // owner wakes the reader before it sends its worker a stop or reposition command and clears
  // the wake when the worker starts again; a woken wait returns READ_TIMED_OUT at once.
  void Wake();
  void ClearWake();

  // Test seam: the longest wait of one ReadBlock (DEFAULT_WAIT_MILLISECONDS unless changed).
  void SetWaitMilliseconds(DWORD dwMilliseconds) { m_dwWaitMilliseconds = dwMilliseconds; }

  LONGLONG ReadOffset() const { return m_llReadOffset; }
  bool WriteDone() const { return m_bWriteDone; }
  bool IsOpen() const { return m_hFile != nullptr; }

 private:
  // One positioning and one read at m_llReadOffset; the count of bytes read (0 on failure).
  DWORD ReadAtOffset(void* buffer, DWORD length);
  // Waits for the end-of-writing signal; true when it is set, false on time-out or wake.
  bool WaitForEndOfWriting();

  HANDLE m_hFile;                 // the open source file, or NULL
  LONGLONG m_llReadOffset;        // byte offset of the next block
  bool m_bWriteDone;              // this reader has observed the end of writing; never cleared
  DWORD m_dwWaitMilliseconds;
  HANDLE m_hWakeEvent;            // manual reset; NULL if it could not be created
  CWriteDoneHold m_WriteDoneHold; // the newest end-of-writing event this reader has seen
};
