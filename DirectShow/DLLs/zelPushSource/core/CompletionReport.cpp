#include "CompletionReport.h"

void CCompletionReport::OnLeavingRun() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bRunning = false;
}

void CCompletionReport::OnStopped() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bRunning = false;
  m_bEnded = false;
}

// Told from inside the filter's Run: a graph that discards the EC_COMPLETE it has queued when it
// goes to running does so before it runs its filters.
void CCompletionReport::OnRun(bool bConnected) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bRunning) return;
  m_bRunning = true;
  if (m_bEnded || !bConnected) m_pSink->OnComplete();
}

void CCompletionReport::OnEnded() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bEnded = true;
  if (m_bRunning) m_pSink->OnComplete();
}

void CCompletionReport::OnRepositioned() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bEnded = false;
}
