// zelplay's progress line: its text and when it is due.
#include "Progress.h"

#include <cstdio>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::string CProgressReporter::Line(const ProgressState& s) {
  char text[256];
  int n = std::snprintf(text, sizeof(text), "%.2f MiB, %lld sample%s, %.2f MiB/s, %.1f s",
                        static_cast<double>(s.llBytes) / kMiB, static_cast<long long>(s.llSamples),
                        s.llSamples == 1 ? "" : "s",
                        s.dSeconds > 0 ? static_cast<double>(s.llBytes) / kMiB / s.dSeconds : 0.0,
                        s.dSeconds);
  std::string line(text, static_cast<size_t>(n));
  if (s.llWritten >= 0) {
    n = std::snprintf(text, sizeof(text), ", written %.2f MiB",
                      static_cast<double>(s.llWritten) / kMiB);
    line.append(text, static_cast<size_t>(n));
  }
  if (s.llWritten >= 0 && !s.bRepositioned) {
    // Written is counted before the write call and delivered after the sink has the bytes, so
    // the lag is never below 0 (see CPlayback::WrittenSoFar) while nothing was played twice.
    n = std::snprintf(text, sizeof(text), ", lag %.2f MiB",
                      static_cast<double>(s.llWritten - s.llBytes) / kMiB);
    line.append(text, static_cast<size_t>(n));
  }
  if (s.dDuration >= 0) {
    n = std::snprintf(text, sizeof(text), ", at %.1f s of %.1f s", s.dPosition, s.dDuration);
    line.append(text, static_cast<size_t>(n));
  }
  if (s.bWaiting) line += ", waiting for the writer";
  return line;
}

std::string CProgressReporter::Update(const ProgressState& state, DWORD dwNowMs) {
  if (m_bQuiet) return std::string();
  if (dwNowMs - m_dwLastPrint < (m_bTerminal ? 100u : 1000u)) return std::string();
  if (!m_bTerminal && m_bPrinted && state.SameReport(m_last)) return std::string();
  m_dwLastPrint = dwNowMs;
  m_bPrinted = true;
  m_last = state;
  if (!m_bTerminal) return Line(state) + "\n";
  m_bOnScreen = true;
  return "\r" + Line(state) + "\x1b[K";
}

std::string CProgressReporter::Clear() {
  if (!m_bOnScreen) return std::string();
  m_bOnScreen = false;
  return "\r\x1b[K";
}
