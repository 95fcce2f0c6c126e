// Leaving the console, as the console's clock sees it once a second.
#include "session/foreground_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor {
namespace {

using Change = ForegroundTracker::Change;

// m: the main window active; o: another window of the console active; a: the console aside (capture, file
// dialog); -: nothing of the console active (another application, or nothing at all).
ForegroundTracker::Sample S(char c) {
  ForegroundTracker::Sample s;
  s.mainActive = c == 'm';
  s.consoleActive = c == 'm' || c == 'o';
  s.consoleAside = c == 'a';
  return s;
}

// The changes of a run of ticks: L left, R returned by hand, r returned by the console's own raise, . none.
std::string Ticks(ForegroundTracker& tracker, const std::string& ticks,
                  size_t selfRaiseAt = std::string::npos) {
  std::string out;
  for (size_t i = 0; i < ticks.size(); ++i) {
    if (i == selfRaiseAt) tracker.NoteSelfRaise();
    switch (tracker.Tick(S(ticks[i]))) {
      case Change::Left:
        out += 'L';
        break;
      case Change::Returned:
        out += tracker.ReturnedByHand() ? 'R' : 'r';
        break;
      case Change::None:
        out += '.';
        break;
    }
  }
  return out;
}

TEST(ForegroundTracker, OnlyLeavingForAnotherApplicationCounts) {
  struct Case {
    const char* what;
    const char* ticks;
    const char* changes;
  };
  const Case cases[] = {
      {"another application, and back", "m--m", "..LR"},
      {"a flicker of the focus between two windows", "m-m-m", "....."},
      {"the console's dialog or tool window", "mooooom", "......."},
      {"from a dialog to another application", "mo--m", "...LR"},
      {"a capture, then the console shown again before it is active", "maaa---m", "........"},
      {"a capture, and the console active at once", "maaam", "....."},
      {"a capture, then away for good", "maa-----m", "......L.R"},
  };
  for (const Case& c : cases) {
    ForegroundTracker tracker;
    EXPECT_EQ(Ticks(tracker, c.ticks), c.changes) << c.what;
  }
}

TEST(ForegroundTracker, ReturnTheConsoleCausedIsNotTheOperators) {
  ForegroundTracker tracker;
  // Away, the console comes up for news at tick 3 and is active at tick 4.
  EXPECT_EQ(Ticks(tracker, "m--m", 3), "..Lr");
  // The next leave and return are the operator's again.
  EXPECT_EQ(Ticks(tracker, "--m"), ".LR");
  // A raise while the operator is at the console marks nothing.
  tracker.NoteSelfRaise();
  EXPECT_EQ(Ticks(tracker, "m--m"), "..LR");
}

TEST(ForegroundTracker, FollowsAStateSetFromOutsideAndSaysWhenTicksMatter) {
  ForegroundTracker tracker;
  tracker.SetAway(true);
  EXPECT_TRUE(tracker.Undecided(S('m')));
  EXPECT_FALSE(tracker.Undecided(S('-')));
  EXPECT_EQ(Ticks(tracker, "m"), "R");
  EXPECT_FALSE(tracker.Undecided(S('m')));
  EXPECT_TRUE(tracker.Undecided(S('-')));
  EXPECT_TRUE(tracker.Undecided(S('a')));
}

}  // namespace
}  // namespace velquor
