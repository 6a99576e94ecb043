// CProgressReporter: zelplay's progress line on stderr, as text the caller prints. On a terminal
// the line is rewritten in place ten times a second; elsewhere (a pipe, a file) a line is printed
// when what it reports has changed, at most once a second, so a silent writer gives no repeated
// lines. What counts as a change: bytes or samples delivered, bytes written, the waiting state,
// the timeshift position or duration as printed; not the elapsed time or the rate alone.
//
// One thread uses a reporter; the time in milliseconds is given to each call (GetTickCount), so
// tests drive it with their own clock.
#pragma once

#include <cmath>
#include <string>

#include "ZelPlatform.h"

// What the line shows.
struct ProgressState {
  LONGLONG llBytes = 0;  // delivered to the sink
  LONGLONG llSamples = 0;
  double dSeconds = 0;         // since the playback started
  LONGLONG llWritten = -1;     // of the growing file (the writer's or the watched file's); -1: none
  bool bWaiting = false;       // the reader waits for the writer
  bool bRepositioned = false;  // a seek has moved the stream: delivered bytes are no position
  double dPosition = 0;        // timeshift: the current position, seconds
  double dDuration = -1;       // timeshift: the recording's duration so far, seconds; below 0: none

  // The part a change of which is a new line on a pipe (the times in the tenths printed).
  bool SameReport(const ProgressState& o) const {
    return llBytes == o.llBytes && llSamples == o.llSamples && llWritten == o.llWritten &&
           bWaiting == o.bWaiting && bRepositioned == o.bRepositioned &&
           Tenths(dPosition) == Tenths(o.dPosition) && Tenths(dDuration) == Tenths(o.dDuration);
  }
  static long long Tenths(double d) { return std::llround(d * 10); }
};

class CProgressReporter {
 public:
  // bTerminal: stderr is a terminal; bQuiet: print nothing at all (zelplay -q).
  CProgressReporter(bool bTerminal, bool bQuiet, DWORD dwNowMs)
      : m_bTerminal(bTerminal), m_bQuiet(bQuiet), m_dwLastPrint(dwNowMs) {}

  // "1.50 MiB, 24 samples, 2.00 MiB/s, 0.8 s, written 1.90 MiB, lag 0.40 MiB, at 2.9 s of 3.0 s,
  // waiting for the writer"
  static std::string Line(const ProgressState& state);
  // What to print for this state now: a line when one is due, else "".
  std::string Update(const ProgressState& state, DWORD dwNowMs);
  // What clears the line before other output (on a terminal while a line shows; "" elsewhere).
  std::string Clear();

 private:
  const bool m_bTerminal;
  const bool m_bQuiet;
  DWORD m_dwLastPrint;
  bool m_bPrinted = false;   // a line has been printed
  bool m_bOnScreen = false;  // a terminal line is shown and not cleared
  ProgressState m_last;      // the state of the last line printed
};
