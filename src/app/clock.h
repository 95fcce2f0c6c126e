#pragma once
// Wall-clock time for request stamps. Tests install a fixed clock so that built URLs are exact.
#include <cstdint>

namespace velquor {

class Clock {
 public:
  virtual ~Clock();
  // Local wall-clock seconds since 1970-01-01 00:00 counted as if they were UTC: time() plus the local zone
  // offset, rounded to the nearest second.
  virtual int64_t NowLocalSeconds() const = 0;
};

class SystemClock : public Clock {
 public:
  int64_t NowLocalSeconds() const override;
};

// The clock that stamps request URLs. Not owned; nullptr goes back to the system clock. Safe to call from any
// thread, but the clock must outlive every request built while it is installed.
void SetRequestClock(const Clock* clock);
const Clock& RequestClock();

}  // namespace velquor
