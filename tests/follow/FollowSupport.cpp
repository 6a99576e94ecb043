// The follow tests' wait recorder and background read.
#include "FollowSupport.h"

#include <chrono>

// Lets a test thread follow a read that blocks on another thread. State changes are made under a
// mutex and then announced, so the bounded waits wake at once. Until WaitDone returns true, Result
// gives E_FAIL and Count gives 0.
void CWaitRecorder::OnReadWait(LONGLONG llOffset) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_offsets.push_back(llOffset);
  m_cv.notify_all();
}

bool CWaitRecorder::WaitForCalls(size_t n, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                       [&] { return m_offsets.size() >= n; });
}

std::vector<LONGLONG> CWaitRecorder::Offsets() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_offsets;
}

// The extra byte keeps data() pointing at a real element when length is 0.
CBackgroundRead::CBackgroundRead(CGrowingFileReader& reader, DWORD length)
    : m_reader(reader), m_buffer(length + 1u) {
  m_thread = std::thread([this, length] {
    DWORD cb = 0;
    const HRESULT hr = m_reader.ReadBlock(m_buffer.data(), length, &cb);
    // Locked only after ReadBlock returns, so WaitDone can time out while the read still blocks.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hr = hr;
    m_cb = cb;
    m_bDone = true;
    m_cv.notify_all();
  });
}

CBackgroundRead::~CBackgroundRead() {
  if (!WaitDone(0)) m_reader.Wake();
  m_thread.join();
}

bool CBackgroundRead::WaitDone(DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), [&] { return m_bDone; });
}

HRESULT CBackgroundRead::Result() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hr;
}

DWORD CBackgroundRead::Count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cb;
}

std::vector<BYTE> CBackgroundRead::Bytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Before m_bDone the thread may still be filling m_buffer, so nothing is copied.
  return std::vector<BYTE>(m_buffer.begin(), m_buffer.begin() + (m_bDone ? m_cb : 0));
}
