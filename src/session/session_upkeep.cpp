#include "session/session_upkeep.h"

namespace velquor {

bool ReloginBackoff::SessionLost() {
  if (offline_) return false;
  offline_ = true;
  return true;
}

int ReloginBackoff::NextDelayMilliseconds() {
  const int delay = attempts_ == 0 ? 10000 : attempts_ == 1 ? 30000 : 60000;
  ++attempts_;
  return delay;
}

void ReloginBackoff::Recovered() {
  offline_ = false;
  attempts_ = 0;
}

}  // namespace velquor
