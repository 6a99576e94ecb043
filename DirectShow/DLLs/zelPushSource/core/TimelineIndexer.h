// CTimelineIndexer: keeps a CStreamTimeline's index up with what the writer has written, not only
// with what has been delivered: it reads the bytes appended since its last read through a handle
// of its own (opened by the file's path, so the reader's file position is never touched) and
// consumes them into the timeline. While the filter is paused or running a thread of its own does
// that whenever the growth watch reports growth (paced while the file keeps growing), and tells
// its observer that the indexed duration
// has grown (at most once per LENGTH_EVENT_MILLISECONDS) and, once, that the end of writing has
// made it final. While no thread runs, CatchUp reads the new bytes on the caller's thread.
//
// Threads: Attach and Start / Stop by the owner, one at a time (the pin, under the filter's state
// lock or in its destructor); CatchUp, FinishNow and Kick from any thread.
// The observer is called on the indexer's thread (its length calls also on FinishNow's caller),
// holding no lock of the timeline; a length call holds the indexer's length lock, so two never
// overlap. The timeline's lock is taken only to consume bytes already read, never across a read
// or a wait.
#pragma once

#include "ZelPlatform.h"
#include "ClockedThread.h"
#include "FileScan.h"
#include "GrowthWatch.h"
#include "Owners.h"
#include "StreamTimeline.h"
#include "WriteDoneEvent.h"

#include <atomic>
#include <mutex>

class CSourceFile;

class ITimelineObserver {
 public:
  // The indexed duration has grown, or (bFinal) the end of writing has made it final; the final
  // call comes once in the indexer's life.
  virtual void OnTimelineLength(bool bFinal) = 0;

 protected:
  ~ITimelineObserver() = default;
};

class CTimelineIndexer {
 public:
  static constexpr DWORD LENGTH_EVENT_MILLISECONDS = 250;
  static constexpr DWORD READ_BYTES = 256u << 10;
  // The longest wait of the thread without any deadline: the end-of-writing event it watches is
  // looked up again after it.
  static constexpr DWORD IDLE_CHECK_MILLISECONDS = 1000;
  // While the file keeps growing the thread reads at most this often: the bytes of many appends
  // in one read, and no wake-up for each append (the growth watch is armed only once a read has
  // found nothing new). It bounds the lag between an append and the duration reflecting it.
  static constexpr DWORD CATCH_UP_PACE_MILLISECONDS = 20;
  typedef CClockedThread::PFN_CLOCK PFN_CLOCK;

  CTimelineIndexer() = default;
  ~CTimelineIndexer();  // Stop, and the file is closed
  CTimelineIndexer(const CTimelineIndexer&) = delete;
  CTimelineIndexer& operator=(const CTimelineIndexer&) = delete;

  // The timeline to keep up and the source it indexes (neither owned; both outlive the
  // indexer; pSource may be NULL: nothing to read). Nothing is opened yet: the first read opens
  // a handle of the indexer's own on the source (CSourceFile::Reopen).
  void Attach(CStreamTimeline* pTimeline, const CSourceFile* pSource);

  // Reads and consumes the bytes written since the last read, unless the thread runs (it does
  // that itself). S_OK when the index grew, S_FALSE when it did not, else the error of the open or
  // E_OUTOFMEMORY.
  HRESULT CatchUp();
  // The same on the caller's thread even while the thread runs (after its read in progress): the
  // end of the stream makes the index complete before it is announced.
  HRESULT CatchUpNow();
  // The end of the stream, on the caller's thread: the final length call now unless it has been
  // made (by the thread's own or an earlier FinishNow), so that the final length reaches the graph
  // before the end does. Returns once any length call in progress on the thread has returned.
  void FinishNow();

  // Starts the thread (S_FALSE when it runs already). pObserver (not owned) outlives it. The
  // durations it reports as grown are those beyond the one indexed now.
  HRESULT Start(ITimelineObserver* pObserver);
  // Ends the thread, within one read of READ_BYTES. Idempotent.
  void Stop();
  bool IsRunning() const { return m_Thread.IsRunning(); }

  // Test seams: the clock (milliseconds; NULL: GetTickCount64) that spaces the length calls, and
  // a kick that makes the thread look at its clock and the file at once.
  void SetClockForTesting(PFN_CLOCK pfn, void* pContext) {
    m_Thread.SetClockForTesting(pfn, pContext);
  }
  void Kick() { m_Thread.Kick(); }

 private:
  static DWORD WINAPI ThreadProc(LPVOID pv);
  void Run();
  // Caller holds m_readLock.
  HRESULT CatchUpLocked();
  // The end-of-writing event a reader of the file waits on now: the slot's, when it has one (a
  // newer Load may have replaced the one held), else the one held.
  HANDLE CurrentWriteDone();

  CStreamTimeline* m_pTimeline = nullptr;
  const CSourceFile* m_pSource = nullptr;
  ITimelineObserver* m_pObserver = nullptr;

  std::mutex m_readLock;  // the file, the buffer and the reads
  CScopedHandle m_hFile;
  CScanBuffer m_Buffer;
  std::atomic<LONGLONG> m_llSizeSeen{0};  // the file's size at the last read

  CClockedThread m_Thread;  // kicked by Stop and Kick
  CGrowthWatch m_Watch;     // the thread's

  // The thread's own (and the owner's while it does not run):
  CWriteDoneHold m_WriteDone;

  // Held across every length call, on the thread or by FinishNow:
  std::mutex m_lengthLock;
  LONGLONG m_llReported = 0;      // the duration last reported (or at Start)
  bool m_bFinalReported = false;  // the final call was made
};
