// CWatchdog: turns a hang into a prompt failure. Unless destroyed within the time, it prints what
// did not finish and aborts the process, instead of leaving the run to the harness's time-out.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZelPlatform.h"

class CWatchdog {
 public:
  CWatchdog(DWORD dwMilliseconds, const char* pWhat);
  ~CWatchdog();
  CWatchdog(const CWatchdog&) = delete;
  CWatchdog& operator=(const CWatchdog&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bDisarmed = false;
  std::thread m_thread;
};
