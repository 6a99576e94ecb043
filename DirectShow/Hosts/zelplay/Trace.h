// CTraceLog: zelplay's --trace, a CSV file with one row per write of the simulated writer (or
// growth seen of a watched file), per sample that reached the sink, per graph event and per
// end-of-writing signal, for plotting (scripts/plot-trace). Columns:
//
//   seconds  time since the playback started (the writer's start or the graph's run)
//   kind     write, sample, event or signal
//   offset   write: where the bytes go; sample: the stream offset of its first byte; event: its
//            byte offset (param1) for EC_ZEL_WAITING / EC_ZEL_DATA_RESUMED, else the bytes
//            delivered; signal: the bytes written
//   bytes    write, sample: how many; event, signal: 0
//   written  bytes of the file written so far (the writer's count, the watched file's size)
//   code     event: its code, decimal; empty otherwise
//   name     event: its name (EC_COMPLETE); signal: who signalled; empty otherwise
//
// Rows are stamped under the log's lock, so they are in time order whichever thread adds them;
// Row returns the stamp (a performance counter), which the caller uses as the time of what it
// records. Rows may be added from any thread; the file is written in blocks as it fills.
#pragma once

#include <string>

#include "Owners.h"
#include "streams.h"

class CTraceLog {
 public:
  enum class ERow { Write, Sample, Event, Signal };

  CTraceLog() = default;
  ~CTraceLog() { Close(); }
  CTraceLog(const CTraceLog&) = delete;
  CTraceLog& operator=(const CTraceLog&) = delete;

  // Creates the file and writes the header line; "" or what failed.
  std::string Open(const std::wstring& path);
  bool IsOpen() const { return m_hFile.IsValid(); }
  // Time zero of the seconds column and the counter's frequency; set before the first row.
  void SetOrigin(LONGLONG llOrigin, LONGLONG llFrequency);
  // Adds a row when the log is open; returns the time stamp taken for it either way.
  LONGLONG Row(ERow kind, LONGLONG llOffset, LONGLONG llBytes, LONGLONG llWritten, LONG lCode = 0,
               const char* pszName = nullptr);
  // Writes the rest and closes the file; "" or the first failure to write it.
  std::string Close();

 private:
  // Lock rule: m_cs held.
  void FlushLocked();

  CCritSec m_cs;
  CScopedHandle m_hFile;
  std::wstring m_path;
  std::string m_buffer;
  LONGLONG m_llOrigin = 0;
  double m_dFrequency = 1;
  HRESULT m_hrWrite = S_OK;
};
