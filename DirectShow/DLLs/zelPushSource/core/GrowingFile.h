// Reading a file that another component may still be appending to. OpenSourceFile opens it for
// the filter; CGrowingFileReader reads it block by block for the pin's worker and decides when it
// has ended: a short read does not end the stream but waits for the end-of-writing signal
// (g_hWriteDoneEvent), and only a read after that signal that finds no byte ends it. Opt-in follow
// options make a waiting reader also wake when the file grows, deliver shorter blocks, and take
// the end of writing as given once no handle has the file open for writing.
#pragma once

#include "ZelPlatform.h"
#include "GrowthWatch.h"
#include "Owners.h"
#include "StreamStatus.h"
#include "WriteDoneEvent.h"

// Opens the file by its wide path exactly as given, for reading only, sharing read and write with
// the writer. Returns S_OK and the handle in *phFile; E_POINTER for a null phFile; E_SOURCE_FAILED
// for a null path; otherwise the Win32 error as an HRESULT (0x80070002 for a missing file,
// 0x80070032 ERROR_NOT_SUPPORTED for a FIFO, pipe, device or other source that is not a file on
// a disk), with *phFile left as it was.
HRESULT OpenSourceFile(LPCWSTR path, HANDLE* phFile);

// Told by a reader, on the reader's thread and before the wait begins, that a ReadBlock is about
// to wait for the writer. Called at most once per ReadBlock, holding no lock of the reader.
class IReadWaitObserver {
 public:
  virtual void OnReadWait(LONGLONG llOffset) = 0;

 protected:
  ~IReadWaitObserver() = default;
};

// The read state of one output stream.
//
// Threads: Attach, ReadBlock, Close, SetWaitMilliseconds, the follow settings and the accessors
// are called by one thread at a time (the pin's worker, or its owner while no worker runs). Wake
// and ClearWake may be called from any thread at any moment, also while ReadBlock waits. The
// reader takes no lock of its owner; while it waits it touches nothing that other threads read
// (a growth watch's own thread only reads the file's size).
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
  // pszPath, the file's path (may be NULL; not copied: it outlives the attachment, as the pin's
  // source record holds it), lets a growth wait use the system's change notifications; without
  // it growth is found by polling the size.
  void Attach(HANDLE hFile, LONGLONG llStartOffset = 0, LPCWSTR pszPath = nullptr);
  // The same with the reader's own event given (the one its filter's Load created) instead of
  // the slot's current one, which another thread may have replaced or emptied meanwhile.
  void Attach(HANDLE hFile, LONGLONG llStartOffset, LPCWSTR pszPath, CWriteDoneHold hold);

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
  // A short read before the end of writing is known waits up to the wait time on the event this
  // reader holds, on the slot's newest event and on the wake event; either end-of-writing event
  // ends it, and by default data appended during the wait does not. When a signal releases the
  // wait, the same offset is read again, since the writer may have appended more. After
  // READ_TIMED_OUT or READ_END_OF_STREAM the buffer may hold bytes of an unfinished block; they
  // are not data.
  //
  // Following (SetFollow): with wake on growth, the wait also ends when the file has grown to a
  // whole block, and the same offset is read again; a read still short waits again, the wait
  // time bounding all waits of the call together. With partial blocks as well, a short read that
  // finds bytes returns them at once (S_OK, 0 < *pcbRead < length, offset moved on), and a wait
  // ends when one byte more is there.
  //
  // Ending on the writer's close (SetEndOnWriterClose): a wait also ends when no handle of any
  // process the platform can see has the file open for writing; the reader then takes the end
  // of writing as known, as after the signal (the same offset is read again, the rest delivered,
  // then READ_END_OF_STREAM). Checked at the first wait after the file was attached or the
  // option set, after each close the platform reports, and at the check's poll period where it
  // reports none. Where writers cannot be seen, the option changes nothing.
  HRESULT ReadBlock(void* buffer, DWORD length, DWORD* pcbRead);

  // Moves the read offset back over the block the last ReadBlock returned (S_OK), so that the
  // next ReadBlock reads it again: its delivery was cut short. At most once per block; no effect
  // after any other result. After the end of writing is known the same last, shorter block comes
  // again, and then READ_END_OF_STREAM.
  void RereadLastBlock();

  // Follow options, read by the next ReadBlock; both off by default. bPartialBlocks is honoured
  // only together with bWakeOnGrowth. Turning wake on growth off ends the growth watch.
  void SetFollow(bool bWakeOnGrowth, bool bPartialBlocks);
  bool WakesOnGrowth() const { return m_bWakeOnGrowth; }
  // Ending on the writer's close, read by the next ReadBlock; off by default. A change ends the
  // growth watch (the next wait begins it again with the new setting).
  void SetEndOnWriterClose(bool bEnd);
  bool EndsOnWriterClose() const { return m_bEndOnWriterClose; }
  bool DeliversPartialBlocks() const { return m_bWakeOnGrowth && m_bPartialBlocks; }
  // The observer told before each wait (NULL: none; not owned).
  void SetWaitObserver(IReadWaitObserver* pObserver) { m_pWaitObserver = pObserver; }
  // Ends the growth watch and its thread, if any; the next growth wait starts it again.
  void EndGrowthWatch() { m_GrowthWatch.End(); }
  // True while a growth watch exists that the system notifies (tests, diagnostics).
  bool GrowthWatchIsNotified() const { return m_GrowthWatch.IsNotified(); }

  // Keeps the file open (and the hold on the event) when the stream ends: READ_END_OF_STREAM
  // then leaves the reader attached, and after SetReadOffset it reads again. Off by default.
  void SetKeepOpenAtEnd(bool bKeepOpen) { m_bKeepOpenAtEnd = bKeepOpen; }
  // Moves the read offset: the next ReadBlock reads there.
  void SetReadOffset(LONGLONG llOffset) { m_llReadOffset = llOffset; }
  // Up to `length` bytes at llOffset, with one positioning and one read, not waiting and not
  // moving the read offset: the count read (0 without a file or on failure).
  DWORD ReadAt(LONGLONG llOffset, void* buffer, DWORD length);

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
  // True once ReadBlock has returned READ_END_OF_STREAM, until the next Attach.
  bool Ended() const { return m_bEnded; }
  bool IsOpen() const { return static_cast<bool>(m_hFile); }
  // False when the wake event could not be created: a wait could then not be ended early.
  bool CanBeWoken() const { return static_cast<bool>(m_hWakeEvent); }

 private:
  // One positioning and one read at m_llReadOffset; the count of bytes read (0 on failure).
  DWORD ReadAtOffset(void* buffer, DWORD length) { return ReadAt(m_llReadOffset, buffer, length); }
  enum class WaitEnd { Signalled, Grown, Ended };
  // Waits for the end-of-writing signal (Signalled; also when writers are watched and none is
  // left) or, following, for the file to reach llSize bytes (Grown, the size seen in *pllSeen),
  // until ullDeadline (GetTickCount64) or a wake (Ended). Neither following nor watching writers,
  // the wait lasts the whole wait time.
  WaitEnd WaitForWriter(LONGLONG llSize, ULONGLONG ullDeadline, LONGLONG* pllSeen);

  CScopedHandle m_hFile;    // the open source file, or none
  LONGLONG m_llReadOffset;  // byte offset of the next block
  bool m_bWriteDone;        // this reader has observed the end of writing; never cleared
  bool m_bEnded;            // READ_END_OF_STREAM was returned
  DWORD m_cbLastBlock;      // length of the block the last ReadBlock returned, or 0
  DWORD m_dwWaitMilliseconds;
  CScopedHandle m_hWakeEvent;      // manual reset; none if it could not be created
  CWriteDoneHold m_WriteDoneHold;  // the end-of-writing event this reader was attached with
  LPCWSTR m_pszPath;               // the attached file's path (not owned), or NULL
  bool m_bWakeOnGrowth;
  bool m_bPartialBlocks;
  bool m_bEndOnWriterClose;
  bool m_bKeepOpenAtEnd;
  IReadWaitObserver* m_pWaitObserver;
  CGrowthWatch m_GrowthWatch;  // begun at the first growth wait on the attached file
};
