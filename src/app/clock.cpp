/*
 * Supplies the time for request stamps. The installed clock sits in an atomic pointer; while that
 * is null, RequestClock falls back to its own static system clock.
 */
#include "app/clock.h"

#include <atomic>
#include <ctime>

namespace velquor {
namespace {

std::atomic<const Clock*> g_requestClock{nullptr};

}  // namespace

Clock::~Clock() = default;

int64_t SystemClock::NowLocalSeconds() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::time_t seconds = now.tv_sec + (now.tv_nsec >= 500000000 ? 1 : 0);
  std::tm local{};
  localtime_r(&seconds, &local);
  // At UTC+8 tm_gmtoff is 28800, so epoch second 0 gives 28800, which reads as 08:00.
  return static_cast<int64_t>(seconds) + local.tm_gmtoff;
}

void SetRequestClock(const Clock* clock) {
  g_requestClock.store(clock, std::memory_order_release);
}

const Clock& RequestClock() {
  static const SystemClock systemClock;
  const Clock* clock = g_requestClock.load(std::memory_order_acquire);
  return clock ? *clock : systemClock;
}

}  // namespace velquor
