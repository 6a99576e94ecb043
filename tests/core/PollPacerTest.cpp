// The pace of a wait's own size checks beside change notifications (CPollPacer): short while the
// file grows, backing off after a quiet spell, to the backstop only while notifications are
// trusted; trust won by a notification that saw growth first and lost to checks that found it
// first several times in a row; the backstop while growing too once notifications have reported
// growth first many times in a row; a new wait's first check only sets the size to compare.
#include "core/GrowthWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// cRepeat size checks that saw llSeen, led by a notification or not.
struct Checks {
  LONGLONG llSeen;
  bool bNotified;
  int cRepeat;
};

struct PacerCase {
  const char* name;
  std::vector<Checks> checks;  // after Begin
  DWORD dwPoll;                // expected PollMilliseconds afterwards
  bool bTrusted;
};

const DWORD kShort = CPollPacer::SHORT_MILLISECONDS;
const DWORD kIdle = CPollPacer::IDLE_MILLISECONDS;
const DWORD kBackstop = CPollPacer::BACKSTOP_MILLISECONDS;
const int kMisses = CPollPacer::MISSES_TO_DISTRUST;
static_assert(kMisses == 4, "the cases below find growth first four times");
// Enough checks without growth to reach either ceiling from the short poll.
const int kLongQuiet = 100;

TEST(PollPacer, PaceFollowsGrowthQuietAndWhoSawGrowthFirst) {
  const PacerCase cases[] = {
      {"fresh: short, untrusted", {}, kShort, false},
      {"the first check sets the size only", {{500, true, 1}}, kShort, false},
      {"a quiet spell shorter than the quiet time keeps the short poll",
       {{0, false, 1}, {0, false, static_cast<int>(CPollPacer::QUIET_MILLISECONDS) - 1}},
       kShort,
       false},
      {"the quiet time doubles the poll",
       {{0, false, 1 + CPollPacer::QUIET_MILLISECONDS}},
       2,
       false},
      {"untrusted, a long quiet backs off to the idle poll",
       {{0, false, kLongQuiet}},
       kIdle,
       false},
      {"growth found by a check resets the short poll",
       {{0, false, kLongQuiet}, {10, false, 1}},
       kShort,
       false},
      {"growth a notification saw first wins trust", {{0, false, 1}, {10, true, 1}}, kShort, true},
      {"trusted, a long quiet backs off to the backstop",
       {{0, false, 1}, {10, true, 1}, {10, false, kLongQuiet}},
       kBackstop,
       true},
      {"checks finding growth first fewer times than the limit keep trust",
       {{0, false, 1}, {10, true, 1}, {20, false, 1}, {30, false, 1}, {40, false, 1}},
       kShort,
       true},
      {"checks finding growth first the limit's times in a row lose trust",
       {{0, false, 1},
        {10, true, 1},
        {20, false, 1},
        {30, false, 1},
        {40, false, 1},
        {50, false, 1},
        {50, false, kLongQuiet}},
       kIdle,
       false},
      {"a notification in between keeps trust",
       {{0, false, 1},
        {10, true, 1},
        {20, false, 1},
        {30, false, 1},
        {40, false, 1},
        {50, true, 1},
        {60, false, 1},
        {60, false, kLongQuiet}},
       kBackstop,
       true},
      {"a notification without growth changes nothing",
       {{0, false, kLongQuiet}, {0, true, 3}},
       kIdle,
       false},
      {"an unknown size is no growth", {{0, false, kLongQuiet}, {-1, false, 1}}, kIdle, false},
      {"a shrunk file is no growth, growth from there is",
       {{100, false, 1}, {40, false, kLongQuiet}, {60, true, 1}},
       kShort,
       true},
  };
  for (const PacerCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPollPacer pacer;
    pacer.Begin();
    for (const Checks& k : c.checks) {
      for (int i = 0; i < k.cRepeat; ++i) pacer.Checked(k.llSeen, k.bNotified);
    }
    EXPECT_EQ(pacer.PollMilliseconds(), c.dwPoll);
    EXPECT_EQ(pacer.TrustsNotifications(), c.bTrusted);
  }
}

// Growth that notifications reported first LEADS_TO_RELY times in a row (as Wine's report every
// append) keeps the checks at the backstop while the file grows; a check that finds growth first
// brings the short poll back at once, trust staying, and the count starts again.
TEST(PollPacer, GrowthReportedFirstInARowKeepsTheBackstopWhileTheFileGrows) {
  const int kLeads = CPollPacer::LEADS_TO_RELY;
  struct LeadCase {
    const char* name;
    int cLeads;           // notified growths in a row
    bool bMiss;           // then a growth a check found first
    int cLeadsAfterMiss;  // then notified growths again
    DWORD dwPoll;
  };
  const LeadCase cases[] = {
      {"one short of the count: the short poll", kLeads - 1, false, 0, kShort},
      {"the count: the backstop", kLeads, false, 0, kBackstop},
      {"well past the count: the backstop", 3 * kLeads, false, 0, kBackstop},
      {"a check first after the count: the short poll", kLeads, true, 0, kShort},
      {"after a check first the count starts again", kLeads, true, kLeads - 1, kShort},
      {"and is reached again", kLeads, true, kLeads, kBackstop},
  };
  for (const LeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPollPacer pacer;
    pacer.Begin();
    LONGLONG llSize = 0;
    pacer.Checked(llSize, false);
    for (int i = 0; i < c.cLeads; ++i) pacer.Checked(llSize += 10, true);
    if (c.bMiss) pacer.Checked(llSize += 10, false);
    for (int i = 0; i < c.cLeadsAfterMiss; ++i) pacer.Checked(llSize += 10, true);
    EXPECT_EQ(pacer.PollMilliseconds(), c.dwPoll);
    EXPECT_EQ(pacer.ReliesOnNotifications(), c.dwPoll == kBackstop);
    EXPECT_TRUE(pacer.TrustsNotifications());
    // Quiet, it stays at the backstop either way.
    for (int i = 0; i < kLongQuiet; ++i) pacer.Checked(llSize, false);
    EXPECT_EQ(pacer.PollMilliseconds(), kBackstop);
  }
}

// What a pacer learnt outlives a wait; a new wait's first check is again a baseline, so growth
// that came between two waits (the reader read it) is not taken as found by a check.
TEST(PollPacer, ANewWaitKeepsTrustAndStartsFromTheSizeItFirstSees) {
  CPollPacer pacer;
  pacer.Begin();
  pacer.Checked(0, false);
  pacer.Checked(10, true);
  ASSERT_TRUE(pacer.TrustsNotifications());
  for (int i = 0; i < kMisses + 2; ++i) {
    pacer.Begin();
    pacer.Checked(1000 * (i + 1), false);
  }
  EXPECT_TRUE(pacer.TrustsNotifications());
  for (int i = 0; i < kLongQuiet; ++i) pacer.Checked(1000 * (kMisses + 2), false);
  EXPECT_EQ(pacer.PollMilliseconds(), kBackstop);
}

}  // namespace
