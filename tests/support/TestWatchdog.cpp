// The test watchdog.
#include "TestWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

CWatchdog::CWatchdog(DWORD dwMilliseconds, const char* pWhat) {
  // Copied because the thread may read the text long after the constructor has returned, when
  // pWhat need not be valid.
  const std::string what(pWhat);
  m_thread = std::thread([this, dwMilliseconds, what] {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a disarm that comes before the wait starts as well as spurious
    // wake-ups.
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                       [this] { return m_bDisarmed; })) {
      std::fprintf(stderr, "watchdog: %s did not finish within %lu ms\n", what.c_str(),
                   static_cast<unsigned long>(dwMilliseconds));
      std::fflush(stderr);
      std::abort();
    }
  });
}

CWatchdog::~CWatchdog() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDisarmed = true;
  }
  // Notified and joined with the lock released: the thread must retake it to leave its wait.
  m_cv.notify_all();
  m_thread.join();
}
