// The spare slots of a typed text: the fewest slot changes, each at the start of a segment, never taking a
// slot the segment still uses.
#include "platform/typing_plan.h"

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace kivo::testing {
namespace {

using Needs = std::vector<std::optional<std::uint32_t>>;

// Plays the plan: every unit that needs a slot finds its keysym there when it is typed.
void expect_plan_types(const Needs& needs, std::size_t slots, const SlotPlan& plan) {
  std::vector<std::optional<std::uint32_t>> held(slots);
  std::size_t change = 0;
  for (std::size_t at = 0; at < needs.size(); ++at) {
    if (change < plan.changes.size() && plan.changes[change].at == at) {
      for (const auto& [slot, keysym] : plan.changes[change].slots) {
        ASSERT_LT(slot, slots);
        held[slot] = keysym;
      }
      ++change;
    }
    if (!needs[at]) {
      EXPECT_FALSE(plan.slot_of[at]) << at;
      continue;
    }
    ASSERT_TRUE(plan.slot_of[at]) << at;
    EXPECT_EQ(held[*plan.slot_of[at]], needs[at]) << at;
  }
  EXPECT_EQ(change, plan.changes.size());
}

TEST(TypingPlan, SlotsChangeOncePerSegmentOfTheText) {
  // Nothing to place: no change.
  EXPECT_TRUE(plan_slots({std::nullopt, std::nullopt}, 4).changes.empty());

  // Keysyms that fit: one change, at the first unit that needs a slot, a repeated keysym placed once.
  const Needs fits = {std::nullopt, 1, 2, 1, std::nullopt, 3, 2};
  const SlotPlan one = plan_slots(fits, 4);
  ASSERT_EQ(one.changes.size(), 1u);
  EXPECT_EQ(one.changes[0].at, 1u);
  EXPECT_EQ(one.changes[0].slots.size(), 3u);
  expect_plan_types(fits, 4, one);

  // Two slots for 1 2 | 3 1 | 2 3: three segments; the second keeps 1 where it is and replaces 2.
  const Needs cycle = {1, 2, 3, 1, 2, 3};
  const SlotPlan three = plan_slots(cycle, 2);
  ASSERT_EQ(three.changes.size(), 3u);
  EXPECT_EQ(three.changes[1].at, 2u);
  EXPECT_EQ(three.changes[1].slots, (std::vector<std::pair<std::size_t, std::uint32_t>>{{1, 3}}));
  expect_plan_types(cycle, 2, three);

  // A long random text: every segment but the last fills the slots, so there are few changes.
  std::mt19937 random(7);
  Needs text;
  for (int i = 0; i < 1000; ++i)
    text.push_back(i % 5 == 0 ? std::nullopt : std::optional<std::uint32_t>(random() % 65));
  const SlotPlan plan = plan_slots(text, 38);
  expect_plan_types(text, 38, plan);
  for (std::size_t c = 0; c + 1 < plan.changes.size(); ++c) {
    std::set<std::uint32_t> used;
    for (std::size_t at = plan.changes[c].at; at < plan.changes[c + 1].at; ++at)
      if (text[at]) used.insert(*text[at]);
    EXPECT_EQ(used.size(), 38u) << "segment " << c;
  }
  EXPECT_LT(plan.changes.size(), 25u);
}

}  // namespace
}  // namespace kivo::testing
