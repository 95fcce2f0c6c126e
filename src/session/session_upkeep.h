#pragma once
// What keeps a lost session coming back, and the one site whose visitors age out of the console. Both are
// rules of the session, not of any window: the console's timers only ask them.
#include <cstdint>
#include <string_view>

#include "session/visitor.h"

namespace velquor {

// The re-login cycle after the session was lost (a failed keep-alive or the service's must-re-login packet).
// Only attempts that timed out count: a login the service refused is not retried faster or slower.
class ReloginBackoff {
 public:
  // True when the session was online until now: the caller starts the cycle (stops the keep-alive, logs in).
  bool SessionLost();
  // An attempt timed out: the wait before the next one, 10 s, then 30 s, then 60 s for every later one.
  int NextDelayMilliseconds();
  // A login succeeded: the next loss starts again at 10 s.
  void Recovered();

  bool Offline() const { return offline_; }
  // Timed-out attempts since the session was lost.
  int Attempts() const { return attempts_; }

 private:
  bool offline_ = false;
  int attempts_ = 0;
};

// One site's pages are watched by far more passers-by than it ever chats with; its console would fill up
// with visitors who left long ago, so visitors older than kAgePruneMinutes leave the list by age.
inline constexpr std::string_view kAgePrunedSite = "zarvenq";
inline constexpr int64_t kAgePruneMinutes = 20;

inline bool PrunesVisitorsByAge(std::string_view site) {
  return site == kAgePrunedSite;
}

// Counted in whole minutes between `now` and the visitor's arrival.
inline bool IsPastAgeLimit(const Visitor& visitor, ServiceTime now) {
  return (now.seconds - visitor.firstSeen.seconds) / 60 > kAgePruneMinutes;
}

}  // namespace velquor
