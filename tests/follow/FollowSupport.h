// Helpers of the follow tests: a slice of a byte vector, a recorder of the reader's "about to
// wait" calls, and one ReadBlock run on a thread of its own so the test can append while it
// waits.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/GrowingFile.h"

// Bound for things that should happen promptly: far below the reader's 30 s wait.
constexpr DWORD kPrompt = 10000;
// How long a test watches for something that must not happen.
constexpr DWORD kQuiet = 300;
// Whether change notifications watch the file's folder (Windows) rather than the file (Linux).
extern const bool kFolderIsWatched;

// bytes[from, to).
inline std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, size_t from, size_t to) {
  return std::vector<BYTE>(bytes.begin() + from, bytes.begin() + to);
}

class CWaitRecorder : public IReadWaitObserver {
 public:
  void OnReadWait(LONGLONG llOffset) override;
  // True once at least n calls were recorded.
  bool WaitForCalls(size_t n, DWORD dwMilliseconds);
  std::vector<LONGLONG> Offsets();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<LONGLONG> m_offsets;
};

// One ReadBlock of `length` bytes, started by the constructor on a thread. The reader is not
// touched by the test until WaitDone has returned true. The destructor wakes a read still
// waiting (a failed test) and joins.
class CBackgroundRead {
 public:
  CBackgroundRead(CGrowingFileReader& reader, DWORD length);
  ~CBackgroundRead();
  CBackgroundRead(const CBackgroundRead&) = delete;
  CBackgroundRead& operator=(const CBackgroundRead&) = delete;

  // True once the read has returned.
  bool WaitDone(DWORD dwMilliseconds);
  HRESULT Result();
  DWORD Count();
  // The bytes read (Count() of them).
  std::vector<BYTE> Bytes();

 private:
  CGrowingFileReader& m_reader;
  std::vector<BYTE> m_buffer;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bDone = false;
  HRESULT m_hr = E_FAIL;
  DWORD m_cb = 0;
  std::thread m_thread;
};
