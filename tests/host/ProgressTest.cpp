// zelplay's progress line (zel_host's CProgressReporter), driven by the test's own clock: its
// text; on a pipe a line only when what it reports changed and at most once a second, so a
// silent writer repeats nothing; on a terminal a line rewritten in place ten times a second and
// cleared before other output; nothing at all when quiet.
#include <gtest/gtest.h>

#include <string>

#include "Progress.h"

namespace {

ProgressState State(LONGLONG llBytes, double dSeconds, LONGLONG llWritten = -1,
                    bool bWaiting = false) {
  ProgressState s;
  s.llBytes = llBytes;
  s.llSamples = llBytes / 65536;
  s.dSeconds = dSeconds;
  s.llWritten = llWritten;
  s.bWaiting = bWaiting;
  return s;
}

TEST(Progress, LineShowsMiBRateTimeAndTheLag) {
  struct Case {
    ProgressState state;
    const char* line;
  } cases[] = {
      {State(3 * 1048576, 1.5), "3.00 MiB, 48 samples, 2.00 MiB/s, 1.5 s"},
      {State(0, 0), "0.00 MiB, 0 samples, 0.00 MiB/s, 0.0 s"},
      {State(1048576, 2.0, 1572864, true),
       "1.00 MiB, 16 samples, 0.50 MiB/s, 2.0 s, written 1.50 MiB, lag 0.50 MiB, waiting for the "
       "writer"},
      {State(524288, 5.0, 524288),
       "0.50 MiB, 8 samples, 0.10 MiB/s, 5.0 s, written 0.50 MiB, "
       "lag 0.00 MiB"},
      {State(0, 1.0), "0.00 MiB, 0 samples, 0.00 MiB/s, 1.0 s, at 3.2 s of 12.5 s"},
      {State(65536, 1.0, 131072, true),
       "0.06 MiB, 1 sample, 0.06 MiB/s, 1.0 s, written 0.12 MiB, lag 0.06 MiB, at 0.0 s of 0.0 s, "
       "waiting for the writer"},
      {State(3 * 1048576, 2.0, 1048576),
       "3.00 MiB, 48 samples, 1.50 MiB/s, 2.0 s, written 1.00 MiB, at 2.0 s of 6.6 s"},
  };
  cases[4].state.dPosition = 3.24;
  cases[4].state.dDuration = 12.5;
  cases[5].state.dDuration = 0;
  cases[6].state.bRepositioned = true;  // after a seek delivered bytes are no position: no lag
  cases[6].state.dPosition = 1.96;
  cases[6].state.dDuration = 6.64;
  for (const Case& c : cases) EXPECT_EQ(CProgressReporter::Line(c.state), c.line);
}

// Each step: the time, the state (bytes, whether the writer is waiting, the timeshift duration)
// and whether a line comes out.
TEST(Progress, OnAPipeALineOnlyWhenTheReportChangedAtMostOnceASecond) {
  struct Step {
    DWORD dwNow;
    LONGLONG llBytes;
    bool bWaiting;
    double dDuration;
    bool bLine;
  } const steps[] = {
      {500, 0, true, -1, false},          // not a second yet
      {1000, 0, true, -1, true},          // the first line
      {2000, 0, true, -1, false},         // nothing changed: no line, however long
      {5000, 0, true, -1, false},         //
      {5100, 65536, false, -1, true},     // data: a line
      {5600, 131072, false, -1, false},   // changed, but within a second of the last line
      {6100, 131072, false, -1, true},    // and now it is due
      {7200, 131072, false, -1, false},   // only the time went on
      {7300, 131072, true, -1, true},     // the waiting state changed
      {8300, 131072, true, 4.0, true},    // a duration: the recording grew
      {9300, 131072, true, 4.04, false},  // grew, but not in the tenths printed
      {10300, 131072, true, 4.1, true},   // grew
  };
  CProgressReporter progress(false, false, 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.dwNow);
    ProgressState state = State(step.llBytes, step.dwNow / 1000.0, -1, step.bWaiting);
    state.dDuration = step.dDuration;
    const std::string out = progress.Update(state, step.dwNow);
    if (step.bLine) {
      EXPECT_EQ(out, CProgressReporter::Line(state) + "\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
  EXPECT_EQ(progress.Clear(), "") << "a pipe has nothing to clear";
}

TEST(Progress, OnATerminalTheLineIsRewrittenInPlaceAndCleared) {
  CProgressReporter progress(true, false, 0);
  EXPECT_EQ(progress.Update(State(0, 0.05), 50), "") << "before 100 ms";
  EXPECT_EQ(progress.Clear(), "") << "no line shown yet";
  const std::string line = CProgressReporter::Line(State(0, 0.1));
  EXPECT_EQ(progress.Update(State(0, 0.1), 100), "\r" + line + "\x1b[K");
  // Unchanged but due: rewritten, since the time on it moves.
  EXPECT_EQ(progress.Update(State(0, 0.2), 200),
            "\r" + CProgressReporter::Line(State(0, 0.2)) + "\x1b[K");
  EXPECT_EQ(progress.Update(State(0, 0.25), 250), "");
  EXPECT_EQ(progress.Clear(), "\r\x1b[K");
  EXPECT_EQ(progress.Clear(), "") << "cleared once";
}

TEST(Progress, QuietPrintsNothing) {
  for (bool bTerminal : {false, true}) {
    CProgressReporter progress(bTerminal, true, 0);
    for (DWORD t = 0; t <= 5000; t += 100)
      EXPECT_EQ(progress.Update(State(t * 1000, t / 1000.0), t), "") << t;
    EXPECT_EQ(progress.Clear(), "");
  }
}

}  // namespace
