// zelplay's playback: its steps, the interrupt in every mode, the trace and
// the view, and, watching a file another process writes, the ends zelplay gives it (--pid,
// --idle-end).
#include "Playback.h"

#include <cstdio>
#include <new>
#include <vector>

namespace {

// The registered server of the filter's class (InprocServer32), empty when it is not registered.
std::wstring RegisteredServer() {
  WCHAR clsid[64];
  // The registry names the class key by the GUID in braces, 38 characters and a terminator, so 64
  // leaves room; 0 is the function's answer to a buffer that is too small.
  if (StringFromGUID2(CLSID_ZelPushSource, clsid, 64) == 0) return std::wstring();
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  CScopedKey hKey;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, hKey.Receive()) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  std::vector<WCHAR> path(32768, L'\0');
  // The size handed over leaves out the last element of the zeroed buffer. A registry string may
  // be stored without its terminator, and that spare zero still ends the text at the return below.
  DWORD cb = static_cast<DWORD>((path.size() - 1) * sizeof(WCHAR));
  DWORD type = 0;
  const LONG status = RegQueryValueExW(hKey.Get(), nullptr, nullptr, &type,
                                       reinterpret_cast<BYTE*>(path.data()), &cb);
  // A REG_EXPAND_SZ value comes back with its variables unexpanded. That is enough here:
  // CreateSource tests the text for being empty and prints it, and never opens it as a path.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
  return std::wstring(path.data());
}

}  // namespace

// Returns 1 so that a caller can print and leave in one statement; Run and Summary hand the value
// on as their own result.
int PrintFailure(const std::string& message) {
  std::fprintf(stderr, "zelplay: %s\n", message.c_str());
  return 1;
}

// --- CPlayback ----------------------------------------------------------------------------------

CPlayback::CPlayback(const PlaybackOptions& options, CZelModule* pModule, IPlaybackView* pView)
    : m_options(options),
      m_pModule(pModule),
      m_pView(pView),
      m_progress(StderrIsTerminal(), options.bQuiet, GetTickCount()) {
  // Divisor of every counter difference in this class, so it is set before any step can ask for a
  // time.
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  m_llFrequency = freq.QuadPart;
}

// Covers a Run that returned before its own Stop; after a full Run this is a second Stop, so
// stopping has to bear repetition.
CPlayback::~CPlayback() { Stop(); }

// Returns the exit status. Each step gives an empty string for success or a message for the user,
// and the first message ends the sequence. The files come first, so a bad process id or output
// path is reported before a filter exists.
int CPlayback::Run() {
  if (!InstallInterruptHandler()) return PrintFailure("cannot install the interrupt handler");
  std::string err = PrepareFiles();
  if (!err.empty()) return PrintFailure(err);
  // The order matters: the graph is connected only around a loaded source, the writer is given the
  // control and the sink that BuildGraph's connection provides, and the graph runs last.
  for (std::string (CPlayback::*pStep)() :
       {&CPlayback::CreateSource, &CPlayback::LoadSource, &CPlayback::BuildGraph,
        &CPlayback::StartWriter, &CPlayback::StartGraph}) {
    err = (this->*pStep)();
    if (!err.empty()) break;
  }
  // The wait is skipped when a step failed, but Stop is not: whatever the earlier steps started is
  // stopped before anything is reported.
  const bool bComplete = err.empty() && WaitForEnd();
  Stop();
  if (!err.empty()) return PrintFailure(err);
  // An interrupted playback that did not complete is no failure here; it goes on to Summary, which
  // prints the totals and returns the interrupt's own status.
  if (!bComplete && !m_bInterrupted) return PrintFailure("the stream ended with " + m_how);
  return Summary();
}

std::string CPlayback::PrepareFiles() {
  // Checked before the output is opened, because CREATE_ALWAYS below empties an existing file: a
  // wrong --pid must not cost the user the old output.
  if (m_options.dwPid != 0 && !m_process.Open(m_options.dwPid)) {
    return "no process " + std::to_string(m_options.dwPid) + " to watch";
  }
  if (!m_options.follow.empty()) {
    const std::string err = m_writer.Prepare(m_options);
    if (!err.empty()) return err;
  } else {
    // For its size only; a file that cannot be opened is Load's to report.
    m_hMedia.Reset(CreateFileW(m_options.media.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (m_options.out == L"-") {
    // WriteFile on the handle itself: no C runtime in between, so no text mode on Windows.
    m_hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (m_hOut == nullptr || m_hOut == INVALID_HANDLE_VALUE) return "there is no standard output";
  } else if (!m_options.out.empty()) {
    // --out FILE is a file the output replaces: a device (or a directory) already there is
    // refused before anything is opened, truncated or written; standard output is taken as it is.
    const std::string refused =
        "cannot write to " + Narrow(m_options.out) + ": not a regular file; for a pipe use --out -";
    const DWORD dwAttributes = GetFileAttributesW(m_options.out.c_str());
    if (dwAttributes != INVALID_FILE_ATTRIBUTES &&
        (dwAttributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY)) != 0)
      return refused;
    // m_hOutFile owns this handle, while m_hOut is only the borrowed value the sink writes to.
    // Standard output is put in m_hOut alone and is therefore not closed with the file.
    m_hOutFile.Reset(CreateFileW(m_options.out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_hOutFile) {
      const HRESULT hr = HResultFromLastError();
      // Natively a FIFO is never opened as a file (see Win32Files.cpp).
      if (hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) return refused;
      return "cannot create " + Narrow(m_options.out) + ": " + HResultText(hr);
    }
    // What the attributes did not tell (a Windows device name, a character device under Wine).
    if (GetFileType(m_hOutFile.Get()) != FILE_TYPE_DISK) return refused;
    m_hOut = m_hOutFile.Get();
  }
  if (!m_options.trace.empty()) return m_trace.Open(m_options.trace);
  return std::string();
}

// A host creates the filter by its class identifier. When the class is not registered (or a
// module was named), zelplay loads the module itself and asks its class object.
std::string CPlayback::CreateSource() {
  CInterfacePtr<IBaseFilter> pSource;
  // A named module skips the registry lookup, so --module wins over a registered filter.
  const std::wstring registered = m_options.module.empty() ? RegisteredServer() : std::wstring();
  if (!registered.empty()) {
    const HRESULT hr = CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, pSource.ReceiveVoid());
    if (SUCCEEDED(hr)) {
      Note("zelplay: filter created through CoCreateInstance (registered: " + Narrow(registered) +
           ")");
    } else {
      pSource.Detach();  // nothing to release, whatever the failed call left there
      std::fprintf(stderr,
                   "zelplay: the registered filter cannot be created (%s); "
                   "loading the module directly\n",
                   HResultText(hr).c_str());
    }
  }
  // Reached without a registration, with a named module, and also after CoCreateInstance failed,
  // which is why the pointer is tested and not the registered path.
  if (!pSource) {
    const std::string err = m_pModule->Load(m_options.module);
    if (!err.empty()) return err;
    const HRESULT hr = m_pModule->CreateFilter(pSource.Receive());
    if (FAILED(hr)) return "cannot create the filter: " + HResultText(hr);
    Note("zelplay: filter created from " + Narrow(m_pModule->Path()) + " (" +
         (m_options.module.empty() ? "class not registered" : "--module") + ")");
  }
  return m_graph.SetSource(pSource.Get());
}

// The follow mode is set only after a successful load, and not touched when no option asks for it.
// The flags add up: watching with timeshift sets all three, while live alone sets just
// ZEL_FOLLOW_ALL.
std::string CPlayback::LoadSource() {
  const std::string err = m_graph.Load(m_options.media);
  DWORD dwFlags = 0;
  if (m_options.bLive || m_options.bWatch) dwFlags |= ZEL_FOLLOW_ALL;
  if (m_options.bWatch) dwFlags |= ZEL_FOLLOW_END_ON_WRITER_CLOSE;
  if (m_options.bTimeshift) dwFlags |= ZEL_FOLLOW_TIMESHIFT;
  if (!err.empty() || dwFlags == 0) return err;
  return m_graph.SetFollowMode(dwFlags);
}

// The sink keeps this object as a plain pointer and calls it for each sample, so the playback must
// outlive the streaming. m_llSinkMade is what WriterWaits measures from until a first sample has
// come.
std::string CPlayback::BuildGraph() {
  CHostSink::Options sink;
  sink.hOut = m_hOut;
  sink.pObserver = this;
  m_llSinkMade = PerformanceCounter();
  return m_graph.Connect(sink);
}

std::string CPlayback::StartWriter() {
  // Time zero for the trace, the progress and the summary. It is set before the writer starts,
  // since OnWriting adds trace rows that need the origin.
  m_llStart = PerformanceCounter();
  m_trace.SetOrigin(m_llStart, m_llFrequency);
  // Watching, the filter itself sees when the last writer has closed the file.
  if (m_options.bWatch) return std::string();
  if (!m_writer.IsPrepared()) {
    // Nobody writes this file any more: say so, or the reader waits for a writer at its end.
    const LONGLONG llSize = WrittenSoFar();
    m_trace.Row(CTraceLog::ERow::Signal, llSize, 0, llSize, 0, "zelplay");
    m_graph.SignalEndOfWriting();
    return std::string();
  }
  if (!m_writer.Start(m_graph.Control(), m_graph.Sink(), this)) {
    return "cannot start the writer thread";
  }
  return std::string();
}

std::string CPlayback::StartGraph() {
  const HRESULT hr = m_graph.Run();
  if (FAILED(hr)) return "cannot run the graph: " + HResultText(hr);
  return std::string();
}

// Returns true only for an EC_COMPLETE that ends the last pass, and leaves the cause in m_how for
// Run and Summary. The turns go on without an event too, because interrupts, the watched file, the
// seeks and the progress line are all looked after from here.
bool CPlayback::WaitForEnd() {
  bool bComplete = false;
  for (;;) {
    LONG lCode = 0;
    LONG_PTR lParam1 = 0, lParam2 = 0;
    const bool bEvent = m_graph.NextEvent(100, &lCode, &lParam1, &lParam2) == S_OK;
    // The writer's signal comes before the events it causes.
    if (m_options.bVerbose && !m_bSignalSaid && m_writer.SignalCounter() != 0) {
      m_bSignalSaid = true;
      char text[128];
      std::snprintf(text, sizeof(text),
                    "zelplay: %.3f s: the writer signals the end of writing after %lld bytes",
                    static_cast<double>(m_writer.SignalCounter() - m_llStart) /
                        static_cast<double>(m_llFrequency),
                    static_cast<long long>(m_writer.Written()));
      Say(text);
    }
    if (bEvent) {
      // Reported before the event is judged, so the one that ends the loop is in the trace as
      // well.
      ReportEvent(lCode, lParam1, lParam2);
      // With seeks to come, or an EC_COMPLETE of a pass before the last seek, playback goes on.
      if (lCode == EC_COMPLETE && m_nSeek == m_options.seeks.size() && EndedAfterLastSeek()) {
        m_how = "EC_COMPLETE";
        bComplete = true;
        break;
      }
      // Only counted, for the timeshift line of the summary.
      if (lCode == EC_LENGTH_CHANGED) ++m_cLengthChanges;
      // bComplete stays false, so Run reports the abort as a failure unless the user had
      // interrupted.
      if (lCode == EC_ERRORABORT || lCode == EC_USERABORT) {
        m_how = EventName(lCode);
        break;
      }
      if (lCode == EC_ZEL_WAITING) m_bLiveWaiting = true;
      if (lCode == EC_ZEL_DATA_RESUMED) m_bLiveWaiting = false;
    }
    // Handled once. When EndOnInterrupt returns true the end of the stream is on its way and the
    // loop goes on until EC_COMPLETE; when false there is nothing to wait for.
    if (InterruptRequested() && !m_bInterrupted) {
      m_bInterrupted = true;
      if (!EndOnInterrupt()) {
        m_how = "a stop";
        m_pszWhy = "interrupted";
        break;
      }
    }
    const CHostSink* pSink = m_graph.Sink();
    ProgressState state;
    state.llBytes = pSink->Bytes();  // before what was written: the lag is never below 0
    state.llSamples = pSink->Samples();
    if (m_options.bWatch) {
      // The watched file's growth, for the trace; the checks of the ends zelplay gives it.
      const LONGLONG llSize = WrittenSoFar();
      // One row for the growth since the last look: from 1000 to 1500 bytes it has offset 1000,
      // length 500 and total 1500. A file that shrinks adds no row and does not lower the mark.
      if (llSize > m_llSizeSeen) {
        m_trace.Row(CTraceLog::ERow::Write, m_llSizeSeen, llSize - m_llSizeSeen, llSize);
        m_llSizeSeen = llSize;
      }
      // m_pszWhy doubles as the mark that an end was already asked for, so neither reason can
      // signal a second time.
      if (!m_pszWhy) {
        const char* pszWhy = WatchEndReason(state.llBytes);
        if (pszWhy) SignalEnd(pszWhy);
      }
    }
    state.dSeconds = SecondsSince(m_llStart);
    // -1 stands for a size that does not matter: a plain file that nobody is known to be writing.
    state.llWritten = m_writer.IsPrepared() || m_options.bWatch ? WrittenSoFar() : -1;
    // After a seek the sink has had parts again (or skipped some): no lag in bytes then.
    state.bRepositioned = pSink->Flushes() != 0;
    state.bWaiting = WriterWaits();
    LONGLONG llCurrent = 0, llDuration = 0;
    // Positions are in units of 100 ns, so 25000000 shows as 2.5 s. Seeks are stepped only here,
    // at most one per turn.
    if (m_options.bTimeshift && Timeline(&llCurrent, &llDuration)) {
      state.dPosition = static_cast<double>(llCurrent) / 1e7;
      state.dDuration = static_cast<double>(llDuration) / 1e7;
      StepSeeks();
    }
    std::fputs(m_progress.Update(state, GetTickCount()).c_str(), stderr);
  }
  // Taken before Run calls Stop, so the time the graph needs to stop does not lower the rate in
  // the summary.
  m_llEnd = PerformanceCounter();
  std::fputs(m_progress.Clear().c_str(), stderr);
  return bComplete;
}

// Only S_OK counts, so a success code such as S_FALSE gives false too. The two outputs mean
// something only when this returns true.
bool CPlayback::Timeline(LONGLONG* pllCurrent, LONGLONG* pllDuration) const {
  IMediaSeeking* pSeeking = m_graph.Seeking();
  return pSeeking && pSeeking->GetCurrentPosition(pllCurrent) == S_OK &&
         pSeeking->GetDuration(pllDuration) == S_OK;
}

// Tells the end of the current pass from a stale one. A flush raises the sink's count and clears
// its end mark, so if 1 flush was recorded before a seek, only a count of 2 or more together with
// a new end of stream is accepted. Without a seek any end will do.
bool CPlayback::EndedAfterLastSeek() const {
  const CHostSink* pSink = m_graph.Sink();
  return m_nSeek == 0 || (pSink->Flushes() > m_llFlushesAtSeek && pSink->AtEnd());
}

void CPlayback::StepSeeks() {
  // The first seek waits for a first sample, so playback has really begun.
  if (m_nSeek >= m_options.seeks.size() || m_llLastSample.load() == 0) return;
  LONGLONG llCurrent = 0, llDuration = 0;
  if (!Timeline(&llCurrent, &llDuration)) return;
  // A later seek waits until playback has passed the point of the one before, or that pass has
  // ended. With seeks to 10 s and then 5 s, the second is made once the position is beyond 10 s.
  if (m_nSeek > 0 && llCurrent <= m_llPassPoint && !EndedAfterLastSeek()) return;
  // The index moves on before the result is known, so a seek that fails is not tried again.
  const LONGLONG llAsked = m_options.seeks[m_nSeek++];
  const bool bEnd = llAsked == PlaybackOptions::kSeekEnd;
  LONGLONG llAt = bEnd ? llDuration : llAsked;
  // Must be read before SetPositions, whose flush raises the count; read afterwards, the new flush
  // would look like an old one to EndedAfterLastSeek.
  m_llFlushesAtSeek = m_graph.Sink()->Flushes();
  const HRESULT hr =
      m_graph.Seeking()->SetPositions(&llAt, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime,
                                      nullptr, AM_SEEKING_NoPositioning);
  // For the live edge this is the position SetPositions gave back. For a time it stays the time
  // asked, even beyond what is written: after a seek to 60 s in a 40 s recording, the next seek
  // waits until playback passes 60 s.
  m_llPassPoint = bEnd ? llAt : llAsked;
  char szAsked[48];
  if (bEnd) {
    std::snprintf(szAsked, sizeof(szAsked), "the live edge");
  } else {
    std::snprintf(szAsked, sizeof(szAsked), "%.3f s", llAsked / 1e7);
  }
  if (FAILED(hr)) {
    Say(std::string("zelplay: seek to ") + szAsked + " failed: " + HResultText(hr));
    return;
  }
  char szWhere[160];
  std::snprintf(szWhere, sizeof(szWhere), "zelplay: seek to %s%s: playing from %.3f s of %.3f s",
                szAsked, !bEnd && llAsked >= llDuration ? " (not written yet: the live edge)" : "",
                llAt / 1e7, llDuration / 1e7);
  Note(szWhere);
}

// Returns true when the stream will still end by itself, with the data that is there, and false
// when the caller has to stop at once.
bool CPlayback::EndOnInterrupt() {
  if (m_options.bWatch) {
    // An end already signalled for another reason keeps that reason in the summary.
    if (!m_pszWhy) SignalEnd("interrupted");
    return true;
  }
  if (m_writer.IsRunning()) {
    Note(
        "zelplay: interrupted: the writer stops, the stream ends with what it wrote "
        "(Ctrl-C again stops at once)");
    // Set directly and not through SignalEnd, which would signal the end of writing here although
    // the writer does so itself.
    m_pszWhy = "interrupted";
    m_writer.Cancel();  // which signals the end of writing as it ends
    return true;
  }
  Note("zelplay: interrupted: stopping (Ctrl-C again stops at once)");
  return false;
}

// Returns the reason to end a watched stream, or null to go on. Growth is judged by the bytes that
// reached the sink, not by the file's size, so data still being delivered holds off the idle end.
const char* CPlayback::WatchEndReason(LONGLONG llBytes) {
  if (m_process.HasExited()) return "the watched process exited";
  const ULONGLONG ullNow = GetTickCount64();
  if (llBytes != m_llGrowthBytes) {
    m_llGrowthBytes = llBytes;
    m_ullGrowthTick = ullNow;
  }
  // 0 switches the idle end off. The seconds are widened before the multiplication, since 5000000
  // s in milliseconds no longer fits in 32 bits.
  if (m_options.dwIdleEndSeconds != 0 &&
      ullNow - m_ullGrowthTick >= static_cast<ULONGLONG>(m_options.dwIdleEndSeconds) * 1000) {
    return "no growth for the idle time";
  }
  return nullptr;
}

void CPlayback::SignalEnd(const char* pszWhy) {
  m_pszWhy = pszWhy;
  // The rest is delivered, then EC_COMPLETE as for any end of writing.
  Note(std::string("zelplay: ") + pszWhy + ": ending the stream with what is there" +
       (InterruptRequested() ? " (Ctrl-C again stops at once)" : ""));
  const LONGLONG llWritten = WrittenSoFar();
  // The row is written before the signal, so in the trace it stands ahead of the events the signal
  // causes.
  m_trace.Row(CTraceLog::ERow::Signal, llWritten, 0, llWritten, 0, "zelplay");
  m_graph.SignalEndOfWriting();
}

void CPlayback::Stop() {
  m_graph.Stop();
  m_writer.Cancel();
}

// Failures are tested in order and the first decides the status: output, trace, view, writer. An
// output failure also leaves out the statistics, whose byte count would include bytes that were
// never written.
int CPlayback::Summary() {
  const CHostSink* pSink = m_graph.Sink();
  const double s = static_cast<double>(m_llEnd - m_llStart) / static_cast<double>(m_llFrequency);
  const LONGLONG bytes = pSink->Bytes();
  if (pSink->WriteError() != S_OK) {
    const std::string out = m_options.out == L"-" ? "standard output" : Narrow(m_options.out);
    return PrintFailure("writing " + out + " failed: " + HResultText(pSink->WriteError()));
  }
  std::string how = m_how;
  // A reason given by zelplay comes first, as in "EC_COMPLETE (interrupted)". A watched stream
  // without one was ended by the filter when the last writer closed the file.
  if (m_pszWhy) {
    how += std::string(" (") + m_pszWhy + ")";
  } else if (m_options.bWatch) {
    how += " (no writer has the file open)";
  }
  std::fprintf(stderr, "zelplay: %lld bytes in %lld sample%s, %.3f s, %.2f MiB/s, ended with %s\n",
               static_cast<long long>(bytes), static_cast<long long>(pSink->Samples()),
               pSink->Samples() == 1 ? "" : "s", s,
               s > 0 ? static_cast<double>(bytes) / s / (1024.0 * 1024.0) : 0.0, how.c_str());
  LONGLONG llCurrent = 0, llDuration = 0;
  if (m_options.bTimeshift && Timeline(&llCurrent, &llDuration)) {
    std::fprintf(stderr, "zelplay: timeshift: duration %.3f s, %ld EC_LENGTH_CHANGED, %zu seeks\n",
                 llDuration / 1e7, static_cast<long>(m_cLengthChanges), m_nSeek);
  }
  // Equal counts are needed for the last sample to be taken as the one with the last appended
  // byte; after a seek, repeated or skipped parts usually make them differ.
  if (m_writer.IsPrepared() && m_writer.LastWriteCounter() != 0 && bytes == m_writer.Written()) {
    // The sample holding the last byte, whose write was stamped before the write call.
    const LONGLONG delivered = m_llLastSample.load();
    // With a counter of 10000000 per second, a difference of 25000 prints as 2.500 ms. A delivery
    // stamped before the signal shows that the byte did not need the signal to get through.
    std::fprintf(stderr,
                 "zelplay: last appended byte delivered %.3f ms after it was written (%s, %s "
                 "the end-of-writing signal)\n",
                 static_cast<double>(delivered - m_writer.LastWriteCounter()) * 1000.0 /
                     static_cast<double>(m_llFrequency),
                 m_options.bLive ? "live" : "default mode",
                 delivered < m_writer.SignalCounter() ? "before" : "released by");
  }
  std::string err = m_trace.Close();
  if (!err.empty()) return PrintFailure(err);
  if (m_pView) {
    std::vector<std::string> lines;
    err = m_pView->Finish(m_llFrequency, &lines);
    // The view's lines are printed even when it also returns an error.
    for (const std::string& line : lines) std::fprintf(stderr, "zelplay: %s\n", line.c_str());
    if (!err.empty()) return PrintFailure(err);
  }
  if (m_writer.Result() != S_OK)
    return PrintFailure("the writer failed: " + HResultText(m_writer.Result()));
  // The second test catches an interrupt that came after the loop had looked for the last time.
  return m_bInterrupted || InterruptRequested() ? kInterruptedExitStatus : 0;
}

void CPlayback::Note(const std::string& line) {
  if (!m_options.bQuiet) Say(line);
}

// The progress line is cleared first, or the message would be printed onto it; the loop's next
// Update draws it again.
void CPlayback::Say(const std::string& line) {
  std::fputs(m_progress.Clear().c_str(), stderr);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void CPlayback::ReportEvent(LONG lCode, LONG_PTR lParam1, LONG_PTR lParam2) {
  // These two events carry a byte offset in their first parameter, which goes into the row; for
  // the others the row has the bytes delivered so far.
  const bool bOffset = lCode == EC_ZEL_WAITING || lCode == EC_ZEL_DATA_RESUMED;
  const char* pszName = EventName(lCode);
  const LONGLONG llStamp =
      m_trace.Row(CTraceLog::ERow::Event, bOffset ? lParam1 : m_graph.Sink()->Bytes(), 0,
                  WrittenSoFar(), lCode, pszName ? pszName : "");
  // The trace row is already made here, so the trace has every event whether or not --verbose
  // prints it. The printed time comes from the row's own stamp, so both agree.
  if (!m_options.bVerbose) return;
  char time[32];
  std::snprintf(time, sizeof(time), "%.3f s",
                static_cast<double>(llStamp - m_llStart) / static_cast<double>(m_llFrequency));
  Say(std::string("zelplay: ") + time + ": " + EventText(lCode, lParam1, lParam2));
}

// With a writer of its own zelplay takes the writer's count, otherwise the size of the open media
// file. -1 means that the size cannot be told.
LONGLONG CPlayback::WrittenSoFar() const {
  if (m_writer.IsPrepared()) return m_writer.Written();
  LARGE_INTEGER size;
  if (m_hMedia && GetFileSizeEx(m_hMedia.Get(), &size)) return size.QuadPart;
  return -1;
}

double CPlayback::SecondsSince(LONGLONG llCounter) const {
  return static_cast<double>(PerformanceCounter() - llCounter) / static_cast<double>(m_llFrequency);
}

// In the live mode the filter says when it waits; otherwise a pause of half a second without a
// sample is taken for it.
bool CPlayback::WriterWaits() const {
  if (m_options.bLive || m_options.bWatch) return m_bLiveWaiting;
  const LONGLONG llLast = m_llLastSample.load();
  // Until a first sample has come the pause is measured from the making of the sink, since 0 in
  // m_llLastSample means none yet.
  return SecondsSince(llLast != 0 ? llLast : m_llSinkMade) > 0.5;
}

void CPlayback::OnSampleArrived(const BYTE* pData, LONG cbSample) {
  // A running sum of what was delivered: samples of 4096 and 1024 bytes get the offsets 0 and
  // 4096. After a seek it counts on, so it is then no position in the file.
  const LONGLONG llOffset = m_llDelivered;
  m_llDelivered += cbSample;
  // One stamp serves the trace, the view and the delay in the summary. Without a trace the written
  // size is not asked for, which spares a file size query per sample.
  const LONGLONG llStamp =
      m_trace.IsOpen() ? m_trace.Row(CTraceLog::ERow::Sample, llOffset, cbSample, WrittenSoFar())
                       : PerformanceCounter();
  m_llLastSample = llStamp;
  if (m_pView) m_pView->OnSample(pData, cbSample, llOffset, llStamp);
}

void CPlayback::OnDiscontinuity() {
  if (m_pView) m_pView->OnDiscontinuity();
}

void CPlayback::OnEndOfStream() {
  if (m_pView) m_pView->OnEndOfStream();
}

// Returns the stamp of the trace row, so the writer, the trace and the view all hold the same time
// for this write.
LONGLONG CPlayback::OnWriting(LONGLONG llOffset, DWORD cb) {
  const LONGLONG llStamp = m_trace.Row(CTraceLog::ERow::Write, llOffset, cb, llOffset + cb);
  if (m_pView) m_pView->OnWriting(llOffset, cb, llStamp);
  return llStamp;
}

// Nothing is written at this point, so the length is 0 and the offset equals the total. "writer"
// in the row sets it apart from the signals zelplay gives itself.
LONGLONG CPlayback::OnSignalling(LONGLONG llWritten) {
  return m_trace.Row(CTraceLog::ERow::Signal, llWritten, 0, llWritten, 0, "writer");
}
