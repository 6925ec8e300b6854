// Which spare key slot each character of a text is typed on when no key of the keyboard gives it. The slots
// are few, and changing what they hold changes the keyboard mapping, which every program on the desktop
// then reloads and which may only happen once the target has handled the keys typed with the old mapping.
// So slots change in groups, as seldom as possible: the text is cut into the fewest segments whose
// characters fit in the slots together, and the slots are set at the start of each segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kivo {

struct SlotPlan {
  // At the start of a segment: the slots to set (slot index, keysym), before the unit `at` is typed.
  struct Change {
    std::size_t at = 0;
    std::vector<std::pair<std::size_t, std::uint32_t>> slots;
  };
  std::vector<Change> changes;  // in the order of the text
  // The slot of each unit that needs one, in unit order (none for the units typed with the keyboard's keys).
  std::vector<std::optional<std::size_t>> slot_of;
};

// `needs[i]` is the keysym that unit i must be typed with on a slot, or none when a key of the keyboard gives
// it. With `slots` > 0 slots (empty at the start), every changed slot is one that the segment does not use,
// and a keysym already held by a slot keeps it; the segment's most used new keysyms take the lowest free
// slots (the cheapest to type). `slots` must be > 0 when any unit needs one.
SlotPlan plan_slots(const std::vector<std::optional<std::uint32_t>>& needs, std::size_t slots);

}  // namespace kivo
