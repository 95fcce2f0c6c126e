#include "session/session_upkeep.h"

#include <gtest/gtest.h>

#include <vector>

namespace velquor {
namespace {

TEST(ReloginBackoffTest, WaitsTenThirtyThenSixtySecondsAndStartsOverAfterSuccess) {
  ReloginBackoff backoff;
  EXPECT_FALSE(backoff.Offline());
  ASSERT_TRUE(backoff.SessionLost());
  std::vector<int> delays;
  for (int i = 0; i < 4; ++i) delays.push_back(backoff.NextDelayMilliseconds());
  EXPECT_EQ(delays, (std::vector<int>{10000, 30000, 60000, 60000}));
  EXPECT_EQ(backoff.Attempts(), 4);

  backoff.Recovered();
  EXPECT_FALSE(backoff.Offline());
  EXPECT_EQ(backoff.Attempts(), 0);
  ASSERT_TRUE(backoff.SessionLost());
  EXPECT_EQ(backoff.NextDelayMilliseconds(), 10000);
}

TEST(ReloginBackoffTest, ALossWhileOfflineDoesNotStartASecondCycle) {
  ReloginBackoff backoff;
  ASSERT_TRUE(backoff.SessionLost());
  backoff.NextDelayMilliseconds();
  EXPECT_FALSE(backoff.SessionLost());
  EXPECT_TRUE(backoff.Offline());
  // The count goes on where it was: the second loss is the same outage.
  EXPECT_EQ(backoff.NextDelayMilliseconds(), 30000);
}

TEST(AgePruningTest, OnlyTheOneSiteAndOnlyPastTwentyWholeMinutes) {
  EXPECT_TRUE(PrunesVisitorsByAge("zarvenq"));
  EXPECT_FALSE(PrunesVisitorsByAge("zarvenq2"));
  EXPECT_FALSE(PrunesVisitorsByAge(""));
  const int64_t now = 1772600000;
  struct Case {
    int64_t secondsAgo;
    bool past;
  } cases[] = {{0, false}, {20 * 60, false}, {21 * 60 - 1, false}, {21 * 60, true}, {3600, true}};
  for (const Case& c : cases) {
    Visitor visitor;
    visitor.firstSeen = ServiceTime::FromServiceCount(now - c.secondsAgo);
    EXPECT_EQ(IsPastAgeLimit(visitor, ServiceTime::FromServiceCount(now)), c.past) << c.secondsAgo;
  }
}

}  // namespace
}  // namespace velquor
