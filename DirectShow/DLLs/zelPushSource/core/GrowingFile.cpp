// The growing-file reader: open, block reads with the end-of-writing wait (and, following, the
// growth wait), and release.
#include "GrowingFile.h"
#include "SourceFileKind.h"

#include <utility>

HRESULT OpenSourceFile(LPCWSTR path, HANDLE* phFile) {
  if (!phFile) return E_POINTER;
  if (!path) return E_SOURCE_FAILED;
  // Read access only: write access would fail on read-only files and against a writer that
  // shares reading only. Sharing write lets the writer keep appending.
  CScopedHandle hFile(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!hFile) return HResultFromLastError();
  const DWORD dwRefusal = SourceFileRefusal(hFile.Get());
  if (dwRefusal != ERROR_SUCCESS) return HRESULT_FROM_WIN32(dwRefusal);
  *phFile = hFile.Detach();
  return S_OK;
}

CGrowingFileReader::CGrowingFileReader()
    : m_llReadOffset(0),
      m_bWriteDone(false),
      m_bEnded(false),
      m_cbLastBlock(0),
      m_dwWaitMilliseconds(DEFAULT_WAIT_MILLISECONDS),
      m_hWakeEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_pszPath(nullptr),
      m_bWakeOnGrowth(false),
      m_bPartialBlocks(false),
      m_bEndOnWriterClose(false),
      m_bKeepOpenAtEnd(false),
      m_pWaitObserver(nullptr) {}

CGrowingFileReader::~CGrowingFileReader() { Close(); }

void CGrowingFileReader::Attach(HANDLE hFile, LONGLONG llStartOffset, LPCWSTR pszPath) {
  Attach(hFile, llStartOffset, pszPath, g_hWriteDoneEvent.Acquire());
}

void CGrowingFileReader::Attach(HANDLE hFile, LONGLONG llStartOffset, LPCWSTR pszPath,
                                CWriteDoneHold hold) {
  Close();
  m_llReadOffset = llStartOffset;
  m_bWriteDone = false;
  m_bEnded = false;
  m_cbLastBlock = 0;
  if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE) return;
  m_hFile.Reset(hFile);
  m_WriteDoneHold = std::move(hold);
  m_pszPath = pszPath;
}

void CGrowingFileReader::Close() {
  // The watch goes first: its thread reads the file's size.
  m_GrowthWatch.End();
  m_hFile.Reset();
  m_pszPath = nullptr;
  m_WriteDoneHold.Reset();
}

void CGrowingFileReader::SetFollow(bool bWakeOnGrowth, bool bPartialBlocks) {
  m_bWakeOnGrowth = bWakeOnGrowth;
  m_bPartialBlocks = bPartialBlocks;
  if (!bWakeOnGrowth) m_GrowthWatch.End();
}

void CGrowingFileReader::SetEndOnWriterClose(bool bEnd) {
  if (bEnd != m_bEndOnWriterClose) m_GrowthWatch.End();
  m_bEndOnWriterClose = bEnd;
}

void CGrowingFileReader::Wake() {
  if (m_hWakeEvent) SetEvent(m_hWakeEvent.Get());
}

void CGrowingFileReader::ClearWake() {
  if (m_hWakeEvent) ResetEvent(m_hWakeEvent.Get());
}

void CGrowingFileReader::RereadLastBlock() {
  m_llReadOffset -= m_cbLastBlock;
  m_cbLastBlock = 0;
}

HRESULT CGrowingFileReader::ReadBlock(void* buffer, DWORD length, DWORD* pcbRead) {
  if (!pcbRead) return E_POINTER;
  *pcbRead = 0;
  m_cbLastBlock = 0;
  if (!m_hFile) return E_SOURCE_FAILED;
  if (!buffer && length != 0) return E_POINTER;

  const bool bPartial = DeliversPartialBlocks();
  bool bObserverTold = false;
  ULONGLONG ullDeadline = 0;  // of a growth wait; set by the first
  LONGLONG llSeen = -1;       // the size a growth wait last saw
  for (;;) {
    const DWORD cbRead = ReadAtOffset(buffer, length);
    if (cbRead == length || ((m_bWriteDone || bPartial) && cbRead != 0)) {
      m_llReadOffset += cbRead;
      m_cbLastBlock = cbRead;
      *pcbRead = cbRead;
      return S_OK;
    }
    if (m_bWriteDone) {
      if (!m_bKeepOpenAtEnd) Close();
      m_bEnded = true;
      return READ_END_OF_STREAM;
    }
    if (!bObserverTold) {
      if (m_pWaitObserver) m_pWaitObserver->OnReadWait(m_llReadOffset);
      bObserverTold = true;
      ullDeadline = GetTickCount64() + m_dwWaitMilliseconds;
    }
    // A partial-block reader has read nothing here, so one byte more is enough. A read still
    // short after growth (a failing read) waits for growth past the size seen, not spinning.
    LONGLONG llWanted = m_llReadOffset + (bPartial ? 1 : static_cast<LONGLONG>(length));
    if (llWanted <= llSeen) llWanted = llSeen + 1;
    const WaitEnd end = WaitForWriter(llWanted, ullDeadline, &llSeen);
    if (end == WaitEnd::Ended) return READ_TIMED_OUT;
    // Released by the signal: read the same offset again, the writer may have appended more.
    // Grown: read again, and wait again for the rest of the time if still short.
    if (end == WaitEnd::Signalled) m_bWriteDone = true;
  }
}

DWORD CGrowingFileReader::ReadAt(LONGLONG llOffset, void* buffer, DWORD length) {
  if (!m_hFile) return 0;
  LARGE_INTEGER liOffset;
  liOffset.QuadPart = llOffset;
  SetFilePointerEx(m_hFile.Get(), liOffset, nullptr, FILE_BEGIN);
  DWORD cbRead = 0;
  if (!ReadFile(m_hFile.Get(), buffer, length, &cbRead, nullptr)) return 0;
  return cbRead <= length ? cbRead : 0;
}

CGrowingFileReader::WaitEnd CGrowingFileReader::WaitForWriter(LONGLONG llSize,
                                                              ULONGLONG ullDeadline,
                                                              LONGLONG* pllSeen) {
  // Our own event (its filter's signal sets it even after the slot has moved on) and the slot's
  // newest (a signal through any filter sets that one), held for the wait.
  const CWriteDoneHold newest = g_hWriteDoneEvent.Acquire();

  // The wake comes first, so a woken wait reports the wake even when a signal is also set; every
  // handle after it is an end-of-writing event.
  HANDLE ahWait[3];
  DWORD cWait = 0;
  if (m_hWakeEvent) ahWait[cWait++] = m_hWakeEvent.Get();
  const DWORD iFirstDone = cWait;
  if (HANDLE hOwn = m_WriteDoneHold.Handle()) ahWait[cWait++] = hOwn;
  if (HANDLE hNewest = newest.Handle()) {
    if (hNewest != m_WriteDoneHold.Handle()) ahWait[cWait++] = hNewest;
  }
  const bool bCanBeSignalled = cWait > iFirstDone;

  if (!m_bWakeOnGrowth && !m_bEndOnWriterClose) {
    // The one wait of the call: the whole wait time.
    if (cWait == 0) {
      Sleep(m_dwWaitMilliseconds);
      return WaitEnd::Ended;
    }
    const DWORD dwResult = WaitForMultipleObjects(cWait, ahWait, FALSE, m_dwWaitMilliseconds);
    return bCanBeSignalled && dwResult >= WAIT_OBJECT_0 + iFirstDone &&
                   dwResult < WAIT_OBJECT_0 + cWait
               ? WaitEnd::Signalled
               : WaitEnd::Ended;
  }

  const ULONGLONG ullNow = GetTickCount64();
  const DWORD dwMilliseconds = ullDeadline > ullNow ? static_cast<DWORD>(ullDeadline - ullNow) : 0;
  if (!m_GrowthWatch.IsWatching())
    m_GrowthWatch.Begin(m_hFile.Get(), m_pszPath, m_bEndOnWriterClose);
  const LONGLONG llWanted = m_bWakeOnGrowth ? llSize : CGrowthWatch::NO_GROWTH;
  DWORD iHandle = 0;
  switch (m_GrowthWatch.Wait(ahWait, cWait, llWanted, dwMilliseconds, &iHandle, pllSeen)) {
    case CGrowthWatch::WaitEnd::Grown:
      return WaitEnd::Grown;
    case CGrowthWatch::WaitEnd::NoWriter:
      // Nobody can append any more: as after the signal.
      return WaitEnd::Signalled;
    case CGrowthWatch::WaitEnd::Handle:
      return bCanBeSignalled && iHandle >= iFirstDone ? WaitEnd::Signalled : WaitEnd::Ended;
    case CGrowthWatch::WaitEnd::TimedOut:
      break;
  }
  return WaitEnd::Ended;
}
