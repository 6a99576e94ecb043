// The simulated writer: its preparation, its thread's paced appends and the end-of-writing signal.
#include "SimulatedWriter.h"

#include <new>

#include "HostSupport.h"

// Copies a source file into the media file on a thread of its own, paced by the performance
// counter, then declares the end of writing. Prepare checks the options and opens everything,
// Start hands over the collaborators and launches Write, and Cancel raises a flag that Write's
// loops poll, then joins. The flag, the byte count and the signal's stamp are atomics because
// other threads touch them while Write runs.
std::string CSimulatedWriter::Prepare(const PlaybackOptions& options) {
  // Negated so that a NaN rate is refused too; Write divides by the rate.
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
  // CREATE_ALWAYS empties an existing file, so this comes last: a bad option, an unreadable source
  // or a failed allocation leaves it as it was.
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

bool CSimulatedWriter::Start(IZelSourceControl* pControl, const CHostSink* pSink,
                             IWriterObserver* pObserver) {
  m_pControl = pControl;
  m_pSink = pSink;
  m_pObserver = pObserver;
  // The thread reads the three pointers without a lock, so they are set before it exists.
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
  const LONGLONG llStart = PerformanceCounter();
  LONGLONG llWritten = 0;
  while (!m_bCancel) {
    DWORD cbRead = 0;
    if (!ReadFile(m_hSource.Get(), m_pChunk.get(), m_cbChunk, &cbRead, nullptr)) {
      m_hr = HResultFromLastError();
      break;
    }
    if (cbRead == 0) break;  // the end of the source
    // From the write call on, the reader may see the bytes: stamp and count them before it.
    m_llLastWrite = m_pObserver ? m_pObserver->OnWriting(llWritten, cbRead) : PerformanceCounter();
    m_llWritten = llWritten + cbRead;
    DWORD done = 0;
    if (!WriteFile(m_hFile.Get(), m_pChunk.get(), cbRead, &done, nullptr) || done != cbRead) {
      m_hr = HResultFromLastError();
      m_llWritten = llWritten + done;
      break;
    }
    llWritten += cbRead;
    // Pace to the rate: sleep until this many bytes are due.
    for (;;) {
      // Measured from the start, not from the previous chunk, so an overlong sleep is made up
      // later. At 4194304 bytes per second, a first chunk of 65536 is due after 15.6 ms.
      const double due = static_cast<double>(PerformanceCounter() - llStart) /
                         static_cast<double>(freq.QuadPart) * m_dRate;
      if (due >= static_cast<double>(llWritten) || m_bCancel) break;
      const double ms = (static_cast<double>(llWritten) - due) * 1000.0 / m_dRate;
      // At least 1 ms avoids spinning; at most 50 ms keeps Cancel prompt when a chunk takes many
      // seconds.
      Sleep(static_cast<DWORD>(ms < 1 ? 1 : (ms > 50 ? 50 : ms)));
    }
  }
  FlushFileBuffers(m_hFile.Get());
  const DWORD dwHoldStart = GetTickCount();
  // The unsigned tick difference stays right when GetTickCount wraps.
  while (m_dwHoldMs && !m_bCancel && m_pSink->Bytes() < llWritten &&
         GetTickCount() - dwHoldStart < m_dwHoldMs) {
    Sleep(1);
  }
  // Read and write errors leave the loop by break, so they end in the signal too.
  m_llSignalled = m_pObserver ? m_pObserver->OnSignalling(m_llWritten) : PerformanceCounter();
  m_pControl->SignalEndOfWriting();
}
