// CPlayback: zelplay's one playback, in steps: prepare the files (the simulated writer's media
// file, the output file or standard output, the trace), create the filter (through COM when its
// class is registered, else from the module), Load and configure it, build the graph with the
// host sink, start the writer (or declare the file finished; watching a file another process
// writes, leave the end to the filter, to an interrupt, --pid or --idle-end), run, take events
// until the stream ends while a progress line goes to stderr, stop, and print the summary.
// Run() does them in order, prints the first failure and returns the exit status.
//
// Times: every time stamp is a performance counter. The writer's stamp of a write is taken right
// before the write call (from then on the reader may see the bytes), a sample's when it has
// reached the sink; so "delivered after it was written" is never negative, by construction.
//
// The writer's side is CSimulatedWriter (SimulatedWriter.h); IPlaybackView sees what is written
// and delivered besides (zelplay's decoded view).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "HostGraph.h"
#include "HostSignals.h"
#include "HostSink.h"
#include "HostSupport.h"
#include "Owners.h"
#include "PlaybackOptions.h"
#include "Progress.h"
#include "SimulatedWriter.h"
#include "Trace.h"

// Prints "zelplay: <message>" on stderr; returns 1, zelplay's exit status for a failure.
int PrintFailure(const std::string& message);

// Sees what the playback writes and delivers, beside the sink: zelplay's decoded view. OnWriting
// runs on the writer's thread, OnSample on the streaming thread and Finish on the playback's
// once the graph has stopped; the view guards what they share.
class IPlaybackView {
 public:
  virtual ~IPlaybackView() = default;
  // The simulated writer appends cb bytes at llOffset; llStamp: the write's time stamp.
  virtual void OnWriting(LONGLONG llOffset, DWORD cb, LONGLONG llStamp) = 0;
  // A sample of cb bytes at stream offset llOffset reached the sink at llStamp.
  virtual void OnSample(const BYTE* pData, LONG cb, LONGLONG llOffset, LONGLONG llStamp) = 0;
  // On the streaming thread too: the next sample starts the stream anew (a discontinuity, the
  // first after a flush), and an end of stream arrived.
  virtual void OnDiscontinuity() = 0;
  virtual void OnEndOfStream() = 0;
  // The end: the view's summary lines (without "zelplay: "), or what failed.
  virtual std::string Finish(LONGLONG llFrequency, std::vector<std::string>* pLines) = 0;
};

class CPlayback : private IHostSinkObserver, private IWriterObserver {
 public:
  // pModule: where the module is loaded when the filter is not created through COM; it must
  // outlive the playback and be freed only after CoUninitialize. pView may be NULL.
  CPlayback(const PlaybackOptions& options, CZelModule* pModule, IPlaybackView* pView = nullptr);
  ~CPlayback();
  CPlayback(const CPlayback&) = delete;
  CPlayback& operator=(const CPlayback&) = delete;

  // Plays and prints the summary. 0 when the stream ended with EC_COMPLETE, else 1;
  // kInterruptedExitStatus after the summary when an interrupt ended it.
  int Run();

 private:
  // The steps, in order: each returns an empty string or what failed.
  std::string PrepareFiles();
  std::string CreateSource();
  std::string LoadSource();
  std::string BuildGraph();
  std::string StartWriter();
  std::string StartGraph();
  // Takes events until EC_COMPLETE (true), an abort or a stop after an interrupt (false),
  // reporting progress.
  bool WaitForEnd();
  // The first interrupt: what ends the stream gracefully in this mode. False when the playback
  // stops at once (a finished file).
  bool EndOnInterrupt();
  // Watching: the reason to end the stream now (the watched process's exit, the idle time
  // without growth), or NULL. llBytes: delivered so far.
  const char* WatchEndReason(LONGLONG llBytes);
  // Timeshift: the current position and the duration the pin reports (100-ns units); false
  // when it cannot say.
  bool Timeline(LONGLONG* pllCurrent, LONGLONG* pllDuration) const;
  // The next --seek when it is due: once playback has begun for the first, then once playback
  // has passed the previous one (the time asked for; for the live edge, where it landed) or the
  // stream has ended after it.
  void StepSeeks();
  // Whether the stream has ended since the last seek was applied (always without seeks).
  bool EndedAfterLastSeek() const;
  // zelplay itself declares the end of writing (watching), for this reason.
  void SignalEnd(const char* pszWhy);
  void Stop();
  int Summary();

  // Prints a line on stderr, clearing the progress line first.
  void Say(const std::string& line);
  // Say, unless -q: what zelplay tells besides errors, events asked for (-v) and the summary.
  void Note(const std::string& line);
  void ReportEvent(LONG lCode, LONG_PTR lParam1, LONG_PTR lParam2);
  // The bytes of the media file written so far: the writer's count, else the file's size; -1
  // when unknown. Never below what was delivered: the writer counts before writing, and the
  // size is asked after the sink has the bytes.
  LONGLONG WrittenSoFar() const;
  double SecondsSince(LONGLONG llCounter) const;
  bool WriterWaits() const;
  // IHostSinkObserver, on the streaming thread.
  void OnSampleArrived(const BYTE* pData, LONG cbSample) override;
  void OnDiscontinuity() override;
  void OnEndOfStream() override;
  // IWriterObserver, on the writer's thread.
  LONGLONG OnWriting(LONGLONG llOffset, DWORD cb) override;
  LONGLONG OnSignalling(LONGLONG llWritten) override;

  const PlaybackOptions m_options;
  CZelModule* const m_pModule;
  IPlaybackView* const m_pView;
  LONGLONG m_llFrequency = 1;
  CScopedHandle m_hOutFile;  // --out FILE; closed after the graph and its sink are gone
  HANDLE m_hOut = nullptr;   // where the sink writes: m_hOutFile, standard output or NULL
  CScopedHandle m_hMedia;    // without a writer: the media file, for its size
  CTraceLog m_trace;         // closed after the graph has stopped
  CProgressReporter m_progress;
  CHostGraph m_graph;
  CSimulatedWriter m_writer;                // joined before the graph goes
  std::atomic<LONGLONG> m_llLastSample{0};  // time stamp of the newest sample (0: none)
  LONGLONG m_llDelivered = 0;               // stream offset of the next sample (streaming thread)
  LONGLONG m_llSinkMade = 0;                // when the sink was made
  LONGLONG m_llStart = 0;                   // when the playback started (writer, graph)
  LONGLONG m_llEnd = 0;                     // when the stream ended
  bool m_bLiveWaiting = false;              // between EC_ZEL_WAITING and EC_ZEL_DATA_RESUMED
  bool m_bInterrupted = false;              // the first interrupt has been acted on
  bool m_bSignalSaid = false;               // verbose: the writer's signal was reported
  std::string m_how = "stopped";            // how the stream ended
  // Watching:
  CProcessWatch m_process;         // --pid
  const char* m_pszWhy = nullptr;  // why zelplay signalled the end of writing (NULL: it did not)
  LONGLONG m_llGrowthBytes = -1;   // bytes delivered at the last growth seen
  ULONGLONG m_ullGrowthTick = 0;   // and when (GetTickCount64)
  LONGLONG m_llSizeSeen = 0;       // the watched file's size at the last look (trace rows)
  // Timeshift:
  size_t m_nSeek = 0;              // the next --seek
  LONGLONG m_llPassPoint = 0;      // what playback must pass before it
  LONGLONG m_llFlushesAtSeek = 0;  // the sink's flushes when the last seek was made
  LONG m_cLengthChanges = 0;       // EC_LENGTH_CHANGED seen
};
