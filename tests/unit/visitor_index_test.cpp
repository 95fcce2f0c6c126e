// The Client's open-addressing tables checked against a plain list through long runs of random changes:
// many vids share a slot's neighbourhood and many visitors share a vid, so removals move entries back
// across the end of the array and across each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "session/visitor_index.h"

namespace velquor {
namespace {

TEST(VisitorIndex, AgreesWithTheListThroughRandomChanges) {
  std::mt19937 random(22);
  std::vector<std::unique_ptr<Visitor>> owned;
  std::vector<Visitor*> list;  // the order the index must answer in
  std::vector<const Visitor*> gone;
  VidIndex index;
  VisitorSet members;
  auto vidOf = [&](unsigned n) { return n % 7 == 0 ? std::string() : "v" + std::to_string(n); };

  for (int step = 0; step < 20000; ++step) {
    const unsigned pick = random() % 10;
    if (pick < 6 || list.empty()) {
      owned.push_back(std::make_unique<Visitor>());
      Visitor* visitor = owned.back().get();
      visitor->vid = vidOf(random() % 300);
      visitor->state = static_cast<int>(random() % 3);
      const bool atFront = pick == 0;
      index.Add(visitor, atFront);
      ASSERT_TRUE(members.Insert(visitor));
      ASSERT_FALSE(members.Insert(visitor));
      list.insert(atFront ? list.begin() : list.end(), visitor);
    } else {
      const size_t at = random() % list.size();
      Visitor* visitor = list[at];
      index.Remove(visitor);
      ASSERT_TRUE(members.Erase(visitor));
      ASSERT_FALSE(members.Erase(visitor));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      gone.push_back(visitor);
    }
    if (step % 500 == 0) {
      index.Clear();
      members.Clear(list.size());
      for (Visitor* visitor : list) {
        index.Add(visitor, false);
        members.Insert(visitor);
      }
    }
    if (step % 97 != 0) continue;
    ASSERT_EQ(members.size(), list.size());
    for (unsigned n = 0; n < 300; ++n) {
      const std::string vid = vidOf(n);
      std::vector<Visitor*> expected;
      for (Visitor* visitor : list) {
        if (visitor->vid == vid) expected.push_back(visitor);
      }
      std::vector<Visitor*> seen;
      index.ForEach(vid, [&](Visitor* visitor) { seen.push_back(visitor); });
      ASSERT_EQ(seen, expected) << "vid '" << vid << "' at step " << step;
      auto second = std::find_if(expected.begin(), expected.end(), [](Visitor* v) { return v->state == 2; });
      EXPECT_EQ(index.Find(vid, [](const Visitor& v) { return v.state == 2; }),
                second == expected.end() ? nullptr : *second);
      if (!expected.empty()) {
        EXPECT_TRUE(vid.empty() || index.MayHold(vid));
      }
    }
    for (Visitor* visitor : list) ASSERT_TRUE(members.Contains(visitor));
    for (const Visitor* visitor : gone) {
      if (std::find(list.begin(), list.end(), visitor) == list.end()) {
        ASSERT_FALSE(members.Contains(visitor));
      }
    }
  }
  EXPECT_EQ(index.Find("v1000", [](const Visitor&) { return true; }), nullptr);
  EXPECT_FALSE(index.MayHold("x1"));  // no vid starts with x
  EXPECT_FALSE(members.Contains(nullptr));
}

}  // namespace
}  // namespace velquor
