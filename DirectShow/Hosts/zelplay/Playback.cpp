// zelplay's playback: its steps, the simulated writer, the progress line and, watching a file
// another process writes, the ends zelplay gives it (interrupt, --pid, --idle-end).
#include "Playback.h"

#include <cstdio>
#include <new>
#include <vector>

namespace {

LONGLONG Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The registered server of the filter's class (InprocServer32), empty when it is not registered.
std::wstring RegisteredServer() {
  WCHAR clsid[64];
  if (StringFromGUID2(CLSID_ZelPushSource, clsid, 64) == 0) return std::wstring();
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  CScopedKey hKey;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, hKey.Receive()) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  std::vector<WCHAR> path(32768, L'\0');
  DWORD cb = static_cast<DWORD>((path.size() - 1) * sizeof(WCHAR));
  DWORD type = 0;
  const LONG status = RegQueryValueExW(hKey.Get(), nullptr, nullptr, &type,
                                       reinterpret_cast<BYTE*>(path.data()), &cb);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
  return std::wstring(path.data());
}

}  // namespace

int PrintFailure(const std::string& message) {
  std::fprintf(stderr, "zelplay: %s\n", message.c_str());
  return 1;
}

// --- CSimulatedWriter ---------------------------------------------------------------------------

std::string CSimulatedWriter::Prepare(const PlaybackOptions& options) {
  if (!(options.dRate > 0)) return "the writer's rate must be above 0 bytes per second";
  if (options.cbChunk == 0 || options.cbChunk > PlaybackOptions::kMaxChunk) {
    return "the writer's chunk must be 1 to " + std::to_string(PlaybackOptions::kMaxChunk) +
           " bytes";
  }
  m_hSource.Reset(CreateFileW(options.follow.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!m_hSource) {
    return "cannot read " + Narrow(options.follow) + ": " + HResultText(HResultFromLastError());
  }
  m_pChunk.reset(new (std::nothrow) BYTE[options.cbChunk]);
  if (!m_pChunk) return "no memory for a chunk of " + std::to_string(options.cbChunk) + " bytes";
  m_hFile.Reset(CreateFileW(options.media.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!m_hFile) {
    return "cannot create " + Narrow(options.media) + ": " + HResultText(HResultFromLastError());
  }
  m_dRate = options.dRate;
  m_cbChunk = options.cbChunk;
  m_dwHoldMs = options.dwHoldMs;
  return std::string();
}

bool CSimulatedWriter::Start(IZelSourceControl* pControl, const CHostSink* pSink) {
  m_pControl = pControl;
  m_pSink = pSink;
  m_hThread.Reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
  return m_hThread.IsValid();
}

void CSimulatedWriter::Cancel() {
  if (!m_hThread) return;
  m_bCancel = true;
  WaitForSingleObject(m_hThread.Get(), INFINITE);
  m_hThread.Reset();
}

DWORD WINAPI CSimulatedWriter::ThreadProc(LPVOID pv) {
  static_cast<CSimulatedWriter*>(pv)->Write();
  return 0;
}

void CSimulatedWriter::Write() {
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  const LONGLONG llStart = Counter();
  LONGLONG llWritten = 0;
  while (!m_bCancel) {
    DWORD cbRead = 0;
    if (!ReadFile(m_hSource.Get(), m_pChunk.get(), m_cbChunk, &cbRead, nullptr)) {
      m_hr = HResultFromLastError();
      break;
    }
    if (cbRead == 0) break;  // the end of the source
    DWORD done = 0;
    if (!WriteFile(m_hFile.Get(), m_pChunk.get(), cbRead, &done, nullptr) || done != cbRead) {
      m_hr = HResultFromLastError();
      break;
    }
    llWritten += cbRead;
    m_llWritten = llWritten;
    m_llLastWrite = Counter();
    // Pace to the rate: sleep until this many bytes are due.
    for (;;) {
      const double due =
          static_cast<double>(Counter() - llStart) / static_cast<double>(freq.QuadPart) * m_dRate;
      if (due >= static_cast<double>(llWritten) || m_bCancel) break;
      const double ms = (static_cast<double>(llWritten) - due) * 1000.0 / m_dRate;
      Sleep(static_cast<DWORD>(ms < 1 ? 1 : (ms > 50 ? 50 : ms)));
    }
  }
  FlushFileBuffers(m_hFile.Get());
  const DWORD dwHoldStart = GetTickCount();
  while (m_dwHoldMs && !m_bCancel && m_pSink->Bytes() < m_llWritten &&
         GetTickCount() - dwHoldStart < m_dwHoldMs) {
    Sleep(1);
  }
  m_llSignalled = Counter();
  m_pControl->SignalEndOfWriting();
}

// --- CProgressReporter --------------------------------------------------------------------------

CProgressReporter::CProgressReporter()
    : m_bTerminal(StderrIsTerminal()), m_dwLastPrint(GetTickCount()) {}

void CProgressReporter::Update(LONGLONG llBytes, LONGLONG llSamples, double dSeconds, bool bWaiting,
                               const std::string& timeline) {
  if (GetTickCount() - m_dwLastPrint < (m_bTerminal ? 100u : 1000u)) return;
  m_dwLastPrint = GetTickCount();
  std::fprintf(stderr, "%s%lld bytes, %lld samples, %.1f MB/s%s%s%s", m_bTerminal ? "\r" : "",
               static_cast<long long>(llBytes), static_cast<long long>(llSamples),
               dSeconds > 0 ? llBytes / dSeconds / 1e6 : 0.0, timeline.c_str(),
               bWaiting ? ", waiting for writer" : "", m_bTerminal ? "\x1b[K" : "\n");
}

void CProgressReporter::Finish() {
  if (m_bTerminal) std::fputs("\r\x1b[K", stderr);
}

// --- CPlayback ----------------------------------------------------------------------------------

CPlayback::CPlayback(const PlaybackOptions& options, CZelModule* pModule)
    : m_options(options), m_pModule(pModule) {
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  m_llFrequency = freq.QuadPart;
}

CPlayback::~CPlayback() { Stop(); }

int CPlayback::Run() {
  if (m_options.bWatch && !InstallInterruptHandler()) {
    return PrintFailure("cannot install the interrupt handler");
  }
  std::string err = PrepareFiles();
  if (!err.empty()) return PrintFailure(err);
  for (std::string (CPlayback::*pStep)() :
       {&CPlayback::CreateSource, &CPlayback::LoadSource, &CPlayback::BuildGraph,
        &CPlayback::StartWriter, &CPlayback::StartGraph}) {
    err = (this->*pStep)();
    if (!err.empty()) break;
  }
  const bool bComplete = err.empty() && WaitForEnd();
  Stop();
  if (!err.empty()) return PrintFailure(err);
  if (!bComplete) return PrintFailure("the stream ended with " + m_how);
  return Summary();
}

std::string CPlayback::PrepareFiles() {
  if (m_options.dwPid != 0 && !m_process.Open(m_options.dwPid)) {
    return "no process " + std::to_string(m_options.dwPid) + " to watch";
  }
  if (!m_options.follow.empty()) {
    const std::string err = m_writer.Prepare(m_options);
    if (!err.empty()) return err;
  }
  if (!m_options.out.empty()) {
    m_hOut.Reset(CreateFileW(m_options.out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_hOut) {
      return "cannot create " + Narrow(m_options.out) + ": " + HResultText(HResultFromLastError());
    }
  }
  return std::string();
}

// A host creates the filter by its class identifier. When the class is not registered (or a
// module was named), zelplay loads the module itself and asks its class object.
std::string CPlayback::CreateSource() {
  CInterfacePtr<IBaseFilter> pSource;
  const std::wstring registered = m_options.module.empty() ? RegisteredServer() : std::wstring();
  if (!registered.empty()) {
    const HRESULT hr = CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, pSource.ReceiveVoid());
    if (SUCCEEDED(hr)) {
      std::fprintf(stderr, "zelplay: filter created through CoCreateInstance (registered: %s)\n",
                   Narrow(registered).c_str());
    } else {
      pSource.Detach();  // nothing to release, whatever the failed call left there
      std::fprintf(stderr,
                   "zelplay: the registered filter cannot be created (%s); "
                   "loading the module directly\n",
                   HResultText(hr).c_str());
    }
  }
  if (!pSource) {
    const std::string err = m_pModule->Load(m_options.module);
    if (!err.empty()) return err;
    const HRESULT hr = m_pModule->CreateFilter(pSource.Receive());
    if (FAILED(hr)) return "cannot create the filter: " + HResultText(hr);
    std::fprintf(stderr, "zelplay: filter created from %s (%s)\n",
                 Narrow(m_pModule->Path()).c_str(),
                 m_options.module.empty() ? "class not registered" : "--module");
  }
  return m_graph.SetSource(pSource.Get());
}

std::string CPlayback::LoadSource() {
  const std::string err = m_graph.Load(m_options.media);
  DWORD dwFlags = 0;
  if (m_options.bLive || m_options.bWatch) dwFlags |= ZEL_FOLLOW_ALL;
  if (m_options.bWatch) dwFlags |= ZEL_FOLLOW_END_ON_WRITER_CLOSE;
  if (m_options.bTimeshift) dwFlags |= ZEL_FOLLOW_TIMESHIFT;
  if (!err.empty() || dwFlags == 0) return err;
  return m_graph.SetFollowMode(dwFlags);
}

std::string CPlayback::BuildGraph() {
  CHostSink::Options sink;
  sink.hOut = m_hOut.Get();
  sink.pObserver = this;
  m_llSinkMade = Counter();
  return m_graph.Connect(sink);
}

std::string CPlayback::StartWriter() {
  // Watching, the filter itself sees when the last writer has closed the file.
  if (m_options.bWatch) return std::string();
  if (!m_writer.IsPrepared()) {
    // Nobody writes this file any more: say so, or the reader waits for a writer at its end.
    m_graph.SignalEndOfWriting();
    return std::string();
  }
  if (!m_writer.Start(m_graph.Control(), m_graph.Sink())) return "cannot start the writer thread";
  return std::string();
}

std::string CPlayback::StartGraph() {
  m_llStart = Counter();
  const HRESULT hr = m_graph.Run();
  if (FAILED(hr)) return "cannot run the graph: " + HResultText(hr);
  return std::string();
}

bool CPlayback::WaitForEnd() {
  CProgressReporter progress;
  bool bComplete = false;
  for (;;) {
    LONG lCode = 0;
    if (m_graph.NextEvent(100, &lCode) == S_OK) {
      // With seeks to come, or an EC_COMPLETE of a pass before the last seek, playback goes on.
      if (lCode == EC_COMPLETE && m_nSeek == m_options.seeks.size() && EndedAfterLastSeek()) {
        m_how = "EC_COMPLETE";
        bComplete = true;
        break;
      }
      if (lCode == EC_LENGTH_CHANGED) ++m_cLengthChanges;
      if (lCode == EC_ERRORABORT || lCode == EC_USERABORT) {
        m_how = lCode == EC_ERRORABORT ? "EC_ERRORABORT" : "EC_USERABORT";
        break;
      }
      if (lCode == EC_ZEL_WAITING) m_bLiveWaiting = true;
      if (lCode == EC_ZEL_DATA_RESUMED) m_bLiveWaiting = false;
    }
    const CHostSink* pSink = m_graph.Sink();
    if (m_options.bWatch && !m_pszWhy) {
      m_pszWhy = WatchEndReason(pSink->Bytes());
      // The rest is delivered, then EC_COMPLETE as for any end of writing.
      if (m_pszWhy) {
        progress.Finish();
        std::fprintf(stderr, "zelplay: %s: ending the stream with what is there%s\n", m_pszWhy,
                     InterruptRequested() ? " (Ctrl-C again stops at once)" : "");
        m_graph.SignalEndOfWriting();
      }
    }
    std::string timeline;
    LONGLONG llCurrent = 0, llDuration = 0;
    if (m_options.bTimeshift && Timeline(&llCurrent, &llDuration)) {
      char sz[80];
      std::snprintf(sz, sizeof(sz), ", at %.1f s of %.1f s", llCurrent / 1e7, llDuration / 1e7);
      timeline = sz;
      StepSeeks();
    }
    progress.Update(pSink->Bytes(), pSink->Samples(), SecondsSince(m_llStart), WriterWaits(),
                    timeline);
  }
  m_llEnd = Counter();
  progress.Finish();
  return bComplete;
}

bool CPlayback::Timeline(LONGLONG* pllCurrent, LONGLONG* pllDuration) const {
  IMediaSeeking* pSeeking = m_graph.Seeking();
  return pSeeking && pSeeking->GetCurrentPosition(pllCurrent) == S_OK &&
         pSeeking->GetDuration(pllDuration) == S_OK;
}

bool CPlayback::EndedAfterLastSeek() const {
  const CHostSink* pSink = m_graph.Sink();
  return m_nSeek == 0 || (pSink->Flushes() > m_llFlushesAtSeek && pSink->AtEnd());
}

void CPlayback::StepSeeks() {
  if (m_nSeek >= m_options.seeks.size() || m_llLastSample.load() == 0) return;
  LONGLONG llCurrent = 0, llDuration = 0;
  if (!Timeline(&llCurrent, &llDuration)) return;
  if (m_nSeek > 0 && llCurrent <= m_llPassPoint && !EndedAfterLastSeek()) return;
  const LONGLONG llAsked = m_options.seeks[m_nSeek++];
  const bool bEnd = llAsked == PlaybackOptions::kSeekEnd;
  LONGLONG llAt = bEnd ? llDuration : llAsked;
  m_llFlushesAtSeek = m_graph.Sink()->Flushes();
  const HRESULT hr =
      m_graph.Seeking()->SetPositions(&llAt, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime,
                                      nullptr, AM_SEEKING_NoPositioning);
  m_llPassPoint = bEnd ? llAt : llAsked;
  char szAsked[48];
  if (bEnd) {
    std::snprintf(szAsked, sizeof(szAsked), "the live edge");
  } else {
    std::snprintf(szAsked, sizeof(szAsked), "%.3f s", llAsked / 1e7);
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "zelplay: seek to %s failed: %s\n", szAsked, HResultText(hr).c_str());
    return;
  }
  std::fprintf(stderr, "zelplay: seek to %s%s: playing from %.3f s of %.3f s\n", szAsked,
               !bEnd && llAsked >= llDuration ? " (not written yet: the live edge)" : "",
               llAt / 1e7, llDuration / 1e7);
}

const char* CPlayback::WatchEndReason(LONGLONG llBytes) {
  if (InterruptRequested()) return "interrupted";
  if (m_process.HasExited()) return "the watched process exited";
  const ULONGLONG ullNow = GetTickCount64();
  if (llBytes != m_llGrowthBytes) {
    m_llGrowthBytes = llBytes;
    m_ullGrowthTick = ullNow;
  }
  if (m_options.dwIdleEndSeconds != 0 &&
      ullNow - m_ullGrowthTick >= static_cast<ULONGLONG>(m_options.dwIdleEndSeconds) * 1000) {
    return "no growth for the idle time";
  }
  return nullptr;
}

void CPlayback::Stop() {
  m_graph.Stop();
  m_writer.Cancel();
}

int CPlayback::Summary() {
  const CHostSink* pSink = m_graph.Sink();
  const double s = static_cast<double>(m_llEnd - m_llStart) / static_cast<double>(m_llFrequency);
  const LONGLONG bytes = pSink->Bytes();
  if (pSink->WriteError() != S_OK) {
    return PrintFailure("writing " + Narrow(m_options.out) +
                        " failed: " + HResultText(pSink->WriteError()));
  }
  std::string how = m_how;
  if (m_options.bWatch) {
    how += m_pszWhy ? std::string(" (") + m_pszWhy + ")" : " (no writer has the file open)";
  }
  std::printf("zelplay: %lld bytes in %lld samples, %.3f s, %.1f MB/s, ended with %s\n",
              static_cast<long long>(bytes), static_cast<long long>(pSink->Samples()), s,
              s > 0 ? bytes / s / 1e6 : 0.0, how.c_str());
  LONGLONG llCurrent = 0, llDuration = 0;
  if (m_options.bTimeshift && Timeline(&llCurrent, &llDuration)) {
    std::printf("zelplay: timeshift: duration %.3f s, %ld EC_LENGTH_CHANGED, %zu seeks\n",
                llDuration / 1e7, static_cast<long>(m_cLengthChanges), m_nSeek);
  }
  if (m_writer.IsPrepared() && m_writer.LastWriteCounter() != 0 && bytes == m_writer.Written()) {
    const LONGLONG delivered = m_llLastSample.load();
    std::printf(
        "zelplay: last appended byte delivered %.3f ms after it was written (%s, %s "
        "the end-of-writing signal)\n",
        static_cast<double>(delivered - m_writer.LastWriteCounter()) * 1000.0 /
            static_cast<double>(m_llFrequency),
        m_options.bLive ? "live" : "default mode",
        delivered < m_writer.SignalCounter() ? "before" : "released by");
  }
  if (m_writer.Result() != S_OK)
    return PrintFailure("the writer failed: " + HResultText(m_writer.Result()));
  return InterruptRequested() ? kInterruptedExitStatus : 0;
}

double CPlayback::SecondsSince(LONGLONG llCounter) const {
  return static_cast<double>(Counter() - llCounter) / static_cast<double>(m_llFrequency);
}

// In the live mode the filter says when it waits; otherwise a pause of half a second without a
// sample is taken for it.
bool CPlayback::WriterWaits() const {
  if (m_options.bLive || m_options.bWatch) return m_bLiveWaiting;
  const LONGLONG llLast = m_llLastSample.load();
  return SecondsSince(llLast != 0 ? llLast : m_llSinkMade) > 0.5;
}

void CPlayback::OnSampleArrived(LONG) { m_llLastSample = Counter(); }
