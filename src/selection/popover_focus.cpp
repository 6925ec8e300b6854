/*
 * Remembers the latest selection trigger and combines it with the drag grace.
 */
#include "selection/popover_focus.h"

#include <mutex>
#include <optional>

#include "selection/popover_drag.h"

namespace kivo {
namespace {

std::mutex trigger_mutex;
std::optional<Clock::time_point> last_trigger;

}  // namespace

void note_selection_trigger(Clock::time_point now) {
  std::lock_guard lock(trigger_mutex);
  last_trigger = now;
}

bool popover_focus_loss_expected(Clock::time_point now) {
  // Asked before trigger_mutex is taken, so the two locks never nest; it may clear an expired drag
  // stamp.
  if (popover_drag_grace_active(now)) return true;
  std::lock_guard lock(trigger_mutex);
  // 399 ms after the trigger still counts, 400 ms does not.
  return last_trigger && now >= *last_trigger && now - *last_trigger < kPopoverTriggerGrace;
}

}  // namespace kivo
