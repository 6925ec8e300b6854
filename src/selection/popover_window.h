// The popover window's placement: opened beside the pointer and kept inside the pointer's monitor, resized
// for each state of the popover view without leaving its monitor, hidden on request.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/runtime.h"
#include "shell/shell.h"
#include "util/time.h"

namespace kivo {

class App;

inline constexpr double kPopoverWidth = 380;  // logical pixels, as it opens
inline constexpr double kPopoverHeight = 152;
inline constexpr int kPopoverCursorOffsetX = 12;  // physical pixels right of and below the pointer
inline constexpr int kPopoverCursorOffsetY = 16;
inline constexpr int kPopoverMonitorMargin = 8;  // physical pixels kept free at the monitor's edges
// The popover is given the focus again this long after it was shown: a window manager may hand the focus
// back to the program that was in front while the popover appears.
inline constexpr Clock::duration kPopoverRefocusDelay = std::chrono::milliseconds(120);
// For this long after the popover was placed and shown, its placement is taken as its position: while a
// window manager takes in a window that is being shown, the window system reports it at the origin of
// the frame being built for a moment.
inline constexpr Clock::duration kPopoverPlacementSettle = std::chrono::seconds(1);

// Where the popover was last put (by show_popover, or by a resize that moved it), and when. A managed
// state; without one the position is always read from the window system.
class PopoverPlacement {
 public:
  void placed(PhysicalPoint at, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    placed_ = at;
    at_ = now;
  }
  // The placement while it is younger than kPopoverPlacementSettle.
  std::optional<PhysicalPoint> settling(Clock::time_point now = Clock::now()) const {
    std::lock_guard lock(mutex_);
    if (!placed_ || now - at_ >= kPopoverPlacementSettle) return std::nullopt;
    return placed_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<PhysicalPoint> placed_;
  Clock::time_point at_;
};

// The monitor whose area holds `point`, the first such in the list.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, PhysicalPoint point);

// `position` moved so that a window of `size` keeps the margin inside `monitor`: first limited by the far
// edges, then by the near ones (which win for a window larger than the monitor allows). Computed wide
// and saturated to 32 bits.
PhysicalPoint clamp_into_monitor(PhysicalPoint position, PhysicalSize size, const Monitor& monitor);

// Sizes the popover to its opening size, places it beside the pointer inside the pointer's monitor (noted
// in `placement`, if any), shows it on every workspace and focuses it, and focuses it again after
// kPopoverRefocusDelay unless it was hidden meanwhile. Main thread; window failures are ignored; no popover
// window, nothing happens. The second form needs only the shell, the runtime's executor (which runs the
// refocus) and the placement state, not the application handle.
void show_popover(App& app);
void show_popover(Shell& shell, const Executor& executor, PopoverPlacement* placement);

// Sets the popover's logical size; moves it only as far as its new size needs to stay inside the monitor
// under its top-left corner (the settling placement, else where the window system has it); a move is
// noted in the placement. Window failures are ignored.
void resize_popover(App& app, double width, double height);

// Hides the popover, if there is one.
void hide_popover(App& app);

// Where the popover stands: its settling placement, else where the window system has it; none without a
// popover or when it cannot be read.
std::optional<PhysicalPoint> popover_position(App& app);

// Shows the popover again at `position` (where it stood before it was hidden; none: wherever it comes) and
// focuses it, again after kPopoverRefocusDelay. Window failures are ignored.
void show_popover_again(App& app, std::optional<PhysicalPoint> position);

}  // namespace kivo
