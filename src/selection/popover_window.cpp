/*
 * Shows, resizes, hides and brings back the popover window through the Shell, keeping it within a
 * monitor when it is placed or resized. Showing sets the size, then the position, and only then
 * shows and focuses the window, with a second focus attempt from a detached task. Positions set
 * here are noted in PopoverPlacement when there is one, and later resizes and position queries
 * prefer its settling position to the one read from the window. Without a popover window nothing
 * is done.
 */
#include "selection/popover_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "context/app.h"
#include "util/saturate.h"

namespace kivo {
namespace {

constexpr std::string_view kPopover = "popover";

// The popover's size in physical pixels. A size just asked for may not have reached the window system
// yet, so the size read back is never taken as smaller than the one asked for.
std::optional<PhysicalSize> popover_size(Shell& shell, double width, double height) {
  // Either reading is enough: without a scale the size read back stands alone, without a size the
  // scaled request does.
  const auto read = shell.window_outer_size(kPopover);
  const auto scale = shell.window_scale_factor(kPopover);
  if (!read && !scale) return std::nullopt;
  PhysicalSize size = read ? *read : PhysicalSize{};
  if (scale) {
    // A requested width of 400 at scale 1.5 is 600 pixels, so a stale reading of 500 is raised to
    // 600.
    size.width = std::max(size.width, saturate_int32(std::round(width * *scale)));
    size.height = std::max(size.height, saturate_int32(std::round(height * *scale)));
  }
  return size;
}

// Holds only a reference to the shell, which must outlive both the delay and the posted call.
Task<void> refocus_popover_later(Shell& shell) {
  co_await sleep_for(kPopoverRefocusDelay);
  // Focusing a window shows it: a popover hidden meanwhile (Escape, a paste) stays hidden.
  shell.post_main([&shell] {
    if (shell.is_window_visible(kPopover).value_or(false)) (void)shell.focus_window(kPopover);
  });
}

}  // namespace

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, PhysicalPoint point) {
  for (const Monitor& monitor : monitors) {
    // Right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 1919, and 1920
    // belongs to a neighbour. The sums are 64-bit so that they cannot overflow.
    const std::int64_t right = std::int64_t{monitor.x} + monitor.width;
    const std::int64_t bottom = std::int64_t{monitor.y} + monitor.height;
    if (point.x >= monitor.x && point.x < right && point.y >= monitor.y && point.y < bottom) return monitor;
  }
  return std::nullopt;
}

PhysicalPoint clamp_into_monitor(PhysicalPoint position, PhysicalSize size, const Monitor& monitor) {
  const auto clamp_axis = [](std::int64_t at, std::int64_t start, std::int64_t extent, std::int64_t length) {
    const std::int64_t far = start + extent - length - kPopoverMonitorMargin;
    // The near edge wins when the popover does not fit. With start 0, extent 1000 and a margin of
    // 10, a length of 300 moves 900 back to 690; a length of 1200 makes far -210, and the result
    // is 10.
    return std::max(start + kPopoverMonitorMargin, std::min(at, far));
  };
  return PhysicalPoint{saturate_int32(clamp_axis(position.x, monitor.x, monitor.width, size.width)),
                       saturate_int32(clamp_axis(position.y, monitor.y, monitor.height, size.height))};
}

void show_popover(App& app) {
  show_popover(app.shell(), app.executor(), app.state<PopoverPlacement>().get());
}

void show_popover(Shell& shell, const Executor& executor, PopoverPlacement* placement) {
  if (!shell.has_window(kPopover)) return;
  (void)shell.set_window_size(kPopover, kPopoverWidth, kPopoverHeight);
  // Without a cursor position the window is still shown, just not moved.
  if (const auto cursor = shell.cursor_position()) {
    PhysicalPoint at{saturate_int32(std::int64_t{cursor->x} + kPopoverCursorOffsetX),
                     saturate_int32(std::int64_t{cursor->y} + kPopoverCursorOffsetY)};
    // Looked up by the cursor itself, as the offset point may already lie beyond the monitor's
    // edge.
    const auto monitor = monitor_at(shell.monitors(), *cursor);
    const auto size = popover_size(shell, kPopoverWidth, kPopoverHeight);
    if (monitor && size) at = clamp_into_monitor(at, *size, *monitor);
    if (shell.set_window_position(kPopover, at) && placement) placement->placed(at);
  }
  (void)shell.show_window(kPopover);
  (void)shell.set_visible_on_all_workspaces(kPopover, true);
  (void)shell.focus_window(kPopover);
  spawn_detached(executor, refocus_popover_later(shell), "selection");
}

void resize_popover(App& app, double width, double height) {
  Shell& shell = app.shell();
  if (!shell.has_window(kPopover)) return;
  (void)shell.set_window_size(kPopover, width, height);
  const auto placement = app.state<PopoverPlacement>();
  const auto settling = placement ? placement->settling() : std::nullopt;
  // The window may still report its old place shortly after a move, and clamping from that would
  // undo the move.
  const auto position = settling ? Result<PhysicalPoint>(*settling) : shell.window_outer_position(kPopover);
  const auto size = popover_size(shell, width, height);
  if (!position || !size) return;
  const auto monitor = monitor_at(shell.monitors(), *position);
  // A top-left corner outside every monitor leaves the window where it is.
  if (!monitor) return;
  const PhysicalPoint clamped = clamp_into_monitor(*position, *size, *monitor);
  // The window is moved only when the new size pushes it past the margin, so an ordinary resize
  // keeps its place.
  if (clamped != *position && shell.set_window_position(kPopover, clamped) && placement)
    placement->placed(clamped);
}

void hide_popover(App& app) {
  if (app.shell().has_window(kPopover)) (void)app.shell().hide_window(kPopover);
}

std::optional<PhysicalPoint> popover_position(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_window(kPopover)) return std::nullopt;
  if (const auto placement = app.state<PopoverPlacement>()) {
    if (auto settling = placement->settling()) return settling;
  }
  auto position = shell.window_outer_position(kPopover);
  if (!position) return std::nullopt;
  return *position;
}

// Unlike show_popover, this keeps the window's size and uses the given position unclamped; without
// one the window is shown unmoved.
void show_popover_again(App& app, std::optional<PhysicalPoint> position) {
  Shell& shell = app.shell();
  if (!shell.has_window(kPopover)) return;
  // Placed before it is mapped, so that the window manager takes the position as the window's own.
  if (position && shell.set_window_position(kPopover, *position)) {
    if (const auto placement = app.state<PopoverPlacement>()) placement->placed(*position);
  }
  (void)shell.show_window(kPopover);
  (void)shell.focus_window(kPopover);
  spawn_detached(app.executor(), refocus_popover_later(shell), "selection");
}

}  // namespace kivo
