/*
 * Keeps a single drag stamp behind a mutex; a new drag replaces it, and at exactly 700 ms it has
 * expired.
 */
#include "selection/popover_drag.h"

#include <mutex>
#include <optional>

namespace kivo {
namespace {

std::mutex drag_mutex;
std::optional<Clock::time_point> drag_started;

}  // namespace

void begin_popover_drag(Clock::time_point now) {
  std::lock_guard lock(drag_mutex);
  drag_started = now;
}

bool popover_drag_grace_active(Clock::time_point now) {
  std::lock_guard lock(drag_mutex);
  if (drag_started && now - *drag_started < kPopoverDragGrace) return true;
  drag_started.reset();
  return false;
}

}  // namespace kivo
