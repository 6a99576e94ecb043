// CSimulatedWriter: the writer's side of zelplay's playback, simulated on a thread of its own. It
// grows the media file from a source at a steady rate and then declares the end of writing;
// IWriterObserver is told of each write and of the signal.
//
// Times: the writer's stamp of a write is a performance counter taken right before the write
// call (from then on the reader may see the bytes).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "HostSink.h"
#include "Owners.h"
#include "PlaybackOptions.h"
#include "ZelPushSource.h"

// Told what the simulated writer does, on its thread.
class IWriterObserver {
 public:
  // Right before the write call that appends cb bytes at llOffset; returns the time stamp of the
  // write (a performance counter), which the observer takes now.
  virtual LONGLONG OnWriting(LONGLONG llOffset, DWORD cb) = 0;
  // Right before the end-of-writing signal, after llWritten bytes; returns its time stamp.
  virtual LONGLONG OnSignalling(LONGLONG llWritten) = 0;

 protected:
  ~IWriterObserver() = default;
};

// Appends a source to the media file at a steady rate from a thread, then declares the end of
// writing, after holding it back up to the hold time while the sink has not had every byte.
// The source is streamed chunk by chunk as it is read, whatever its size: the writer holds one
// chunk in memory, never the file. Written() may be read at any time; the other figures after
// Cancel().
class CSimulatedWriter {
 public:
  CSimulatedWriter() = default;
  ~CSimulatedWriter() { Cancel(); }
  CSimulatedWriter(const CSimulatedWriter&) = delete;
  CSimulatedWriter& operator=(const CSimulatedWriter&) = delete;

  // Opens the source, takes the chunk buffer and creates (or truncates) the media file; "" or
  // what failed (also a rate not above 0 or a chunk size outside 1 to kMaxChunk).
  std::string Prepare(const PlaybackOptions& options);
  bool IsPrepared() const { return m_hFile.IsValid(); }
  // Starts the thread. pControl and pSink must outlive it; pSink is read only while the end of
  // writing is held back, so it may be NULL when the hold time is 0. pObserver (may be NULL)
  // is told of each write and of the signal.
  bool Start(IZelSourceControl* pControl, const CHostSink* pSink,
             IWriterObserver* pObserver = nullptr);
  // Asks the thread to stop early and waits for it (at once when it has ended). A writer
  // stopped early still signals the end of writing, after what it has written.
  void Cancel();
  bool IsRunning() const { return m_hThread.IsValid(); }

  // The bytes handed to the file so far: each chunk is counted right before its write call, when
  // the reader may begin to see it (a failed write leaves the count at what was written). So
  // the bytes delivered never exceed it.
  LONGLONG Written() const { return m_llWritten.load(); }
  // The time stamp of the last write (0: none) and of the end-of-writing signal (0: not yet).
  LONGLONG LastWriteCounter() const { return m_llLastWrite; }
  LONGLONG SignalCounter() const { return m_llSignalled.load(); }
  HRESULT Result() const { return m_hr; }

 private:
  static DWORD WINAPI ThreadProc(LPVOID pv);
  void Write();

  CScopedHandle m_hSource;
  std::unique_ptr<BYTE[]> m_pChunk;
  CScopedHandle m_hFile;
  CScopedHandle m_hThread;
  double m_dRate = 0;
  DWORD m_cbChunk = 0;
  DWORD m_dwHoldMs = 0;
  IZelSourceControl* m_pControl = nullptr;
  const CHostSink* m_pSink = nullptr;
  IWriterObserver* m_pObserver = nullptr;
  std::atomic<bool> m_bCancel{false};
  std::atomic<LONGLONG> m_llWritten{0};
  LONGLONG m_llLastWrite = 0;
  std::atomic<LONGLONG> m_llSignalled{0};
  HRESULT m_hr = S_OK;
};
