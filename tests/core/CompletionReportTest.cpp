// When EC_COMPLETE goes out, without a graph: each row plays a sequence of the filter's state
// changes and the worker's ends and counts the reports after each step.
#include "core/CompletionReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CCountingSink : public ICompletionSink {
 public:
  void OnComplete() override { ++m_nReports; }
  int m_nReports = 0;
};

// R: Run (connected), U: Run unconnected, P: leaving run (pause), S: stopped (after leaving
// run), E: end of stream delivered, X: repositioned.
void Play(CCompletionReport* pReport, char step) {
  switch (step) {
    case 'R':
      pReport->OnRun(true);
      break;
    case 'U':
      pReport->OnRun(false);
      break;
    case 'P':
      pReport->OnLeavingRun();
      break;
    case 'S':
      pReport->OnLeavingRun();
      pReport->OnStopped();
      break;
    case 'E':
      pReport->OnEnded();
      break;
    case 'X':
      pReport->OnRepositioned();
      break;
    default:
      FAIL() << "unknown step " << step;
  }
}

struct Case {
  const char* steps;
  std::vector<int> reports;  // the count after each step
};

TEST(CompletionReport, SentAsRenderersSendIt) {
  const Case cases[] = {
      {"RE", {0, 1}},              // ends while running: at once
      {"ER", {0, 1}},              // ended while paused: at the Run
      {"REPR", {0, 1, 1, 2}},      // every later Run again
      {"RERR", {0, 1, 1, 1}},      // a Run while running is not another Run
      {"RESR", {0, 1, 1, 1}},      // a stop forgets the end
      {"REXPR", {0, 1, 1, 1, 1}},  // so does a reposition
      {"REXE", {0, 1, 1, 2}},      // and the new pass ends again
      {"PE", {0, 0}},              // paused: nothing until a Run
      {"UPUSU", {1, 1, 2, 2, 3}},  // an unconnected pin at every Run
      {"RPER", {0, 0, 0, 1}},      // ended after leaving run: at the next Run
  };
  for (const Case& c : cases) {
    CCountingSink sink;
    CCompletionReport report(&sink);
    const std::string steps = c.steps;
    ASSERT_EQ(steps.size(), c.reports.size()) << steps;
    for (size_t i = 0; i < steps.size(); ++i) {
      Play(&report, steps[i]);
      EXPECT_EQ(sink.m_nReports, c.reports[i]) << steps << " after step " << i;
    }
  }
}

}  // namespace
