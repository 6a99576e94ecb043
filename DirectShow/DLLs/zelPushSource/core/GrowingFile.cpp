// The growing-file reader: open, block reads with the end-of-writing wait, and release.
#include "GrowingFile.h"

#include <utility>

HRESULT OpenSourceFile(LPCWSTR path, HANDLE* phFile) {
  if (!phFile) return E_POINTER;
  if (!path) return E_SOURCE_FAILED;
  // Read access only: write access would fail on read-only files and against a writer that
  // shares reading only. Sharing write lets the writer keep appending.
  const HANDLE hFile = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    return dwError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
  }
  *phFile = hFile;
  return S_OK;
}

CGrowingFileReader::CGrowingFileReader()
    : m_hFile(nullptr),
      m_llReadOffset(0),
      m_bWriteDone(false),
      m_dwWaitMilliseconds(DEFAULT_WAIT_MILLISECONDS),
      m_hWakeEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CGrowingFileReader::~CGrowingFileReader() {
  Close();
  if (m_hWakeEvent) CloseHandle(m_hWakeEvent);
}

void CGrowingFileReader::Attach(HANDLE hFile, LONGLONG llStartOffset) {
  Close();
  m_llReadOffset = llStartOffset;
  m_bWriteDone = false;
  if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE) return;
  m_hFile = hFile;
  m_WriteDoneHold = g_hWriteDoneEvent.Acquire();
}

void CGrowingFileReader::Close() {
  if (m_hFile) {
    CloseHandle(m_hFile);
    m_hFile = nullptr;
  }
  m_WriteDoneHold.Reset();
}

void CGrowingFileReader::Wake() {
  if (m_hWakeEvent) SetEvent(m_hWakeEvent);
}

void CGrowingFileReader::ClearWake() {
  if (m_hWakeEvent) ResetEvent(m_hWakeEvent);
}

HRESULT CGrowingFileReader::ReadBlock(void* buffer, DWORD length, DWORD* pcbRead) {
  if (!pcbRead) return E_POINTER;
  *pcbRead = 0;
  if (!m_hFile) return E_SOURCE_FAILED;
  if (!buffer && length != 0) return E_POINTER;

  for (;;) {
    const DWORD cbRead = ReadAtOffset(buffer, length);
    if (cbRead == length || (m_bWriteDone && cbRead != 0)) {
      m_llReadOffset += cbRead;
      *pcbRead = cbRead;
      return S_OK;
    }
    if (m_bWriteDone) {
      Close();
      return READ_END_OF_STREAM;
    }
    if (!WaitForEndOfWriting()) return READ_TIMED_OUT;
    // Released by the signal: read the same offset again, the writer may have appended more.
    m_bWriteDone = true;
  }
}

DWORD CGrowingFileReader::ReadAtOffset(void* buffer, DWORD length) {
  LARGE_INTEGER liOffset;
  liOffset.QuadPart = m_llReadOffset;
  SetFilePointerEx(m_hFile, liOffset, nullptr, FILE_BEGIN);
  DWORD cbRead = 0;
  if (!ReadFile(m_hFile, buffer, length, &cbRead, nullptr)) return 0;
  return cbRead <= length ? cbRead : 0;
}

bool CGrowingFileReader::WaitForEndOfWriting() {
  // The slot's event if it has one (a newer Load may have replaced ours), else the one held.
  CWriteDoneHold current = g_hWriteDoneEvent.Acquire();
  if (!current.IsEmpty()) m_WriteDoneHold = std::move(current);

  // The wake comes first, so a woken wait reports the wake even when the signal is also set.
  HANDLE ahWait[2];
  DWORD cWait = 0;
  if (m_hWakeEvent) ahWait[cWait++] = m_hWakeEvent;
  const HANDLE hDone = m_WriteDoneHold.Handle();
  if (hDone) ahWait[cWait++] = hDone;

  if (cWait == 0) {
    Sleep(m_dwWaitMilliseconds);
    return false;
  }
  const DWORD dwResult = WaitForMultipleObjects(cWait, ahWait, FALSE, m_dwWaitMilliseconds);
  return hDone != nullptr && dwResult == WAIT_OBJECT_0 + cWait - 1;
}
