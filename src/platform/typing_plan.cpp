#include "platform/typing_plan.h"

#include <algorithm>
#include <unordered_map>

namespace kivo {

SlotPlan plan_slots(const std::vector<std::optional<std::uint32_t>>& needs, std::size_t slots) {
  SlotPlan plan;
  plan.slot_of.resize(needs.size());
  std::vector<std::optional<std::uint32_t>> held(slots);
  std::unordered_map<std::uint32_t, std::size_t> slot_holding;

  for (std::size_t at = 0; at < needs.size(); ++at) {
    if (!needs[at]) continue;
    if (const auto it = slot_holding.find(*needs[at]); it != slot_holding.end()) {
      plan.slot_of[at] = it->second;
      continue;
    }
    // A keysym no slot holds: the next segment runs from here as far as its keysyms fit in the slots.
    std::unordered_map<std::uint32_t, std::size_t> segment;  // keysym -> its uses in the segment
    std::vector<std::uint32_t> order;                        // first appearance in the segment
    for (std::size_t end = at; end < needs.size(); ++end) {
      if (!needs[end]) continue;
      if (const auto it = segment.find(*needs[end]); it != segment.end()) {
        ++it->second;
        continue;
      }
      if (segment.size() == slots) break;
      segment[*needs[end]] = 1;
      order.push_back(*needs[end]);
    }
    // The most used keysyms take the lowest free slots.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return segment.at(a) > segment.at(b); });
    // Slots whose keysym the segment does not use are free; the segment's new keysyms take them in turn.
    std::vector<std::size_t> free;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (!held[slot] || !segment.count(*held[slot])) free.push_back(slot);
    }
    SlotPlan::Change change{at, {}};
    std::size_t next_free = 0;
    for (std::uint32_t keysym : order) {
      if (slot_holding.count(keysym)) continue;
      const std::size_t slot = free[next_free++];
      if (held[slot]) slot_holding.erase(*held[slot]);
      held[slot] = keysym;
      slot_holding[keysym] = slot;
      change.slots.emplace_back(slot, keysym);
    }
    plan.changes.push_back(std::move(change));
    plan.slot_of[at] = slot_holding.at(*needs[at]);
  }
  return plan;
}

}  // namespace kivo
