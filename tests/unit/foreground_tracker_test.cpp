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

// The changes of a run of ticks: L left, R returned, . none.
std::string Ticks(ForegroundTracker& tracker, const std::string& ticks) {
  std::string out;
  for (char tick : ticks) {
    switch (tracker.Tick(S(tick))) {
      case Change::Left:
        out += 'L';
        break;
      case Change::Returned:
        out += 'R';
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
