#include "session/foreground_tracker.h"

namespace velquor {

ForegroundTracker::Change ForegroundTracker::Tick(const Sample& sample) {
  if (sample.consoleAside) {
    grace_ = kAsideGraceTicks;
    return Change::None;
  }
  // Once the console is active again, the aside's longer grace is spent.
  if (sample.consoleActive) grace_ = kGraceTicks;
  if (!away_) {
    if (sample.consoleActive) return Change::None;
    if (grace_ > 0) {
      --grace_;
      return Change::None;
    }
    away_ = true;
    return Change::Left;
  }
  if (!sample.mainActive) return Change::None;
  away_ = false;
  grace_ = kGraceTicks;
  return Change::Returned;
}

void ForegroundTracker::SetAway(bool away) {
  if (away == away_) return;
  away_ = away;
  grace_ = away ? 0 : kGraceTicks;
}

bool ForegroundTracker::Undecided(const Sample& sample) const {
  if (sample.consoleAside) return true;
  return away_ ? sample.mainActive : !sample.consoleActive;
}

}  // namespace velquor
