// CPlayback: zelplay's one playback, in steps: prepare the files (the simulated writer's media
// file, the output file), create the filter (through COM when its class is registered, else
// from the module), Load and configure it, build the graph with the host sink, start the writer
// (or declare the file finished; watching a file another process writes, leave the end to the
// filter, to an interrupt, --pid or --idle-end), run, take events until the stream ends while a
// progress line goes to stderr, stop, and print the summary. Run() does them in order, prints the
// first failure and returns the exit status.
//
// CSimulatedWriter is the writer's side, simulated on a thread of its own; CProgressReporter
// writes the progress line.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "HostGraph.h"
#include "HostSignals.h"
#include "HostSink.h"
#include "HostSupport.h"
#include "Owners.h"

// Prints "zelplay: <message>" on stderr; returns 1, zelplay's exit status for a failure.
int PrintFailure(const std::string& message);

// What to play and how (zelplay's command line, see its usage text).
struct PlaybackOptions {
  static constexpr double kDefaultRate = 4.0 * 1024 * 1024;
  static constexpr DWORD kDefaultChunk = 64 * 1024;
  static constexpr DWORD kMaxChunk = 64 * 1024 * 1024;

  std::wstring media;   // the file to play
  std::wstring out;     // where the delivered bytes go; empty: count only
  std::wstring follow;  // the writer grows the media file from this; empty: no writer
  std::wstring module;  // the module to load; empty: the registered class, else the one beside
                        // the program
  double dRate = kDefaultRate;    // writer speed, bytes per second (above 0)
  DWORD cbChunk = kDefaultChunk;  // writer chunk size, 1 to kMaxChunk
  DWORD dwHoldMs = 0;             // how long the writer may hold back the end-of-writing signal
  bool bLive = false;             // the live follow mode (every IZelFollowControl flag)
  bool bWatch = false;            // another process writes the file: live, ending at the last
                                  // writer's close; Ctrl-C ends gracefully
  DWORD dwIdleEndSeconds = 0;     // watching, end after this long without growth (0: never)
  DWORD dwPid = 0;                // watching, end when this process has exited (0: none)
  bool bTimeshift = false;        // the timeshift mode (ZEL_FOLLOW_TIMESHIFT)
  // --seek: the times to seek to in turn (100-ns units); kSeekEnd for the live edge.
  static constexpr LONGLONG kSeekEnd = -1;
  std::vector<LONGLONG> seeks;
};

// Appends a source to the media file at a steady rate from a thread, then declares the end of
// writing, after holding it back up to the hold time while the sink has not had every byte.
// The source is streamed chunk by chunk as it is read, whatever its size: the writer holds one
// chunk in memory, never the file. The figures are read after Cancel().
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
  // writing is held back, so it may be NULL when the hold time is 0.
  bool Start(IZelSourceControl* pControl, const CHostSink* pSink);
  // Asks the thread to stop early and waits for it (at once when it has ended).
  void Cancel();

  LONGLONG Written() const { return m_llWritten; }
  // Performance counter when the last chunk was written (0: none) and when the end of writing
  // was signalled.
  LONGLONG LastWriteCounter() const { return m_llLastWrite; }
  LONGLONG SignalCounter() const { return m_llSignalled; }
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
  std::atomic<bool> m_bCancel{false};
  LONGLONG m_llWritten = 0;
  LONGLONG m_llLastWrite = 0;
  LONGLONG m_llSignalled = 0;
  HRESULT m_hr = S_OK;
};

// The progress line on stderr: rewritten in place ten times a second on a terminal, else one
// line a second.
class CProgressReporter {
 public:
  CProgressReporter();
  // Prints when the interval has passed since the last line; timeline (may be empty) is added.
  void Update(LONGLONG llBytes, LONGLONG llSamples, double dSeconds, bool bWaiting,
              const std::string& timeline = std::string());
  // Clears the line on a terminal.
  void Finish();

 private:
  const bool m_bTerminal;
  DWORD m_dwLastPrint;
};

class CPlayback : private IHostSinkObserver {
 public:
  // pModule: where the module is loaded when the filter is not created through COM; it must
  // outlive the playback and be freed only after CoUninitialize.
  CPlayback(const PlaybackOptions& options, CZelModule* pModule);
  ~CPlayback();
  CPlayback(const CPlayback&) = delete;
  CPlayback& operator=(const CPlayback&) = delete;

  // Plays and prints the summary. 0 when the stream ended with EC_COMPLETE, else 1; watching,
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
  // Takes events until EC_COMPLETE (true) or an abort (false), reporting progress.
  bool WaitForEnd();
  // Watching: the reason to end the stream now (an interrupt, the watched process's exit, the
  // idle time without growth), or NULL. llBytes: delivered so far.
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
  void Stop();
  int Summary();

  double SecondsSince(LONGLONG llCounter) const;
  bool WriterWaits() const;
  // IHostSinkObserver, on the streaming thread.
  void OnSampleArrived(LONG cbSample) override;

  const PlaybackOptions m_options;
  CZelModule* const m_pModule;
  LONGLONG m_llFrequency = 1;
  CScopedHandle m_hOut;  // closed after the graph and its sink are gone
  CHostGraph m_graph;
  CSimulatedWriter m_writer;                // joined before the graph goes
  std::atomic<LONGLONG> m_llLastSample{0};  // performance counter of the newest sample (0: none)
  LONGLONG m_llSinkMade = 0;                // and when the sink was made
  LONGLONG m_llStart = 0;                   // when Run was called
  LONGLONG m_llEnd = 0;                     // when the stream ended
  bool m_bLiveWaiting = false;              // between EC_ZEL_WAITING and EC_ZEL_DATA_RESUMED
  std::string m_how = "stopped";            // how the stream ended
  // Watching:
  CProcessWatch m_process;         // --pid
  const char* m_pszWhy = nullptr;  // why zelplay signalled the end of writing (NULL: it did not)
  LONGLONG m_llGrowthBytes = -1;   // bytes delivered at the last growth seen
  ULONGLONG m_ullGrowthTick = 0;   // and when (GetTickCount64)
  // Timeshift:
  size_t m_nSeek = 0;              // the next --seek
  LONGLONG m_llPassPoint = 0;      // what playback must pass before it
  LONGLONG m_llFlushesAtSeek = 0;  // the sink's flushes when the last seek was made
  LONG m_cLengthChanges = 0;       // EC_LENGTH_CHANGED seen
};
