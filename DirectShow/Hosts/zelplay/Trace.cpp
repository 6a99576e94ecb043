// zelplay's trace file: rows formatted into a buffer under the lock, written in blocks.
#include "Trace.h"

#include <cstdio>

#include "HostSupport.h"

namespace {

// Collects CSV text in m_buffer and hands it to the file once 64 KiB or more has gathered, with
// the remainder going out in Close. Open seeds the buffer with the header line, and SetOrigin has
// to come before the first Row because the seconds are worked out as the row is formatted. A
// failed write does not stop the callers of Row: FlushLocked keeps the error in m_hrWrite and
// Close returns it.
constexpr size_t kFlushBytes = 64 * 1024;

// Indexed by the numeric value of ERow, so the order here must match the enum.
const char* const kKinds[] = {"write", "sample", "event", "signal"};

}  // namespace

std::string CTraceLog::Open(const std::wstring& path) {
  CAutoLock lock(&m_cs);
  m_hFile.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!m_hFile) return "cannot create " + Narrow(path) + ": " + HResultText(HResultFromLastError());
  m_path = path;
  m_buffer = "seconds,kind,offset,bytes,written,code,name\n";
  m_hrWrite = S_OK;
  return std::string();
}

void CTraceLog::SetOrigin(LONGLONG llOrigin, LONGLONG llFrequency) {
  CAutoLock lock(&m_cs);
  m_llOrigin = llOrigin;
  m_dFrequency = static_cast<double>(llFrequency);
}

LONGLONG CTraceLog::Row(ERow kind, LONGLONG llOffset, LONGLONG llBytes, LONGLONG llWritten,
                        LONG lCode, const char* pszName) {
  CAutoLock lock(&m_cs);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (!m_hFile) return now.QuadPart;
  char code[16] = "";
  if (kind == ERow::Event) std::snprintf(code, sizeof(code), "%ld", static_cast<long>(lCode));
  char row[160];
  // With an origin of 1000000 and a frequency of 10000000, a stamp of 26000000 prints as 2.500000.
  std::snprintf(row, sizeof(row), "%.6f,%s,%lld,%lld,%lld,%s,",
                static_cast<double>(now.QuadPart - m_llOrigin) / m_dFrequency,
                kKinds[static_cast<int>(kind)], static_cast<long long>(llOffset),
                static_cast<long long>(llBytes), static_cast<long long>(llWritten), code);
  m_buffer += row;
  // Appended outside the fixed row array, so a long name is not cut off.
  if (pszName) m_buffer += pszName;
  m_buffer += '\n';
  if (m_buffer.size() >= kFlushBytes) FlushLocked();
  return now.QuadPart;
}

void CTraceLog::FlushLocked() {
  DWORD cbDone = 0;
  if (!m_buffer.empty() && m_hrWrite == S_OK &&
      (!WriteFile(m_hFile.Get(), m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &cbDone,
                  nullptr) ||
       cbDone != m_buffer.size())) {
    m_hrWrite = HResultFromLastError();
  }
  // Emptied after a failure too, so later rows are dropped instead of growing the buffer without
  // end.
  m_buffer.clear();
}

std::string CTraceLog::Close() {
  CAutoLock lock(&m_cs);
  if (!m_hFile) return std::string();
  FlushLocked();
  m_hFile.Reset();
  if (m_hrWrite != S_OK) return "writing " + Narrow(m_path) + " failed: " + HResultText(m_hrWrite);
  return std::string();
}
