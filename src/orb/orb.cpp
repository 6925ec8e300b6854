#include "orb/orb.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "util/saturate.h"

namespace kivo {
namespace {

// The orb's process-wide values: the size the orb view asked for, and the placement last applied (which
// keeps repeated run-list changes from moving and resizing the window to where it already is).
struct OrbState {
  std::mutex expanded_mutex;
  std::optional<LogicalSize> expanded;
  std::mutex placed_mutex;  // main thread only, held briefly
  std::optional<OrbPlacement> placed;
};

std::shared_ptr<OrbState> orb_state(App& app) {
  if (auto state = app.state<OrbState>()) return state;
  return app.manage(std::make_shared<OrbState>());
}

// Hides the orb with no runs; else moves and resizes it when its placement changed, then shows it.
void place_orb(Shell& shell, OrbState& state, std::size_t runs, std::optional<LogicalSize> expanded) {
  if (!shell.has_window("orb")) return;
  if (runs == 0) {
    (void)shell.hide_window("orb");
    return;
  }
  const LogicalSize size = orb_size(runs, expanded);
  if (const auto monitor = shell.primary_monitor()) {
    const OrbPlacement placement = orb_placement(size, *monitor);
    std::lock_guard lock(state.placed_mutex);
    if (state.placed != placement) {
      (void)shell.set_window_position("orb", placement.position);
      (void)shell.set_window_size("orb", size.width, size.height);
      state.placed = placement;
    }
  }
  (void)shell.show_window("orb");
}

}  // namespace

LogicalSize orb_size(std::size_t runs, std::optional<LogicalSize> expanded) {
  LogicalSize size{kOrbWidth, kOrbHeightPerRun * static_cast<double>(runs) + kOrbHeightBase};
  if (expanded) {
    // fmax ignores a NaN, so a nonsensical request cannot shrink or break the orb.
    size.width = std::fmax(size.width, expanded->width);
    size.height = std::fmax(size.height, expanded->height);
  }
  return size;
}

OrbPlacement orb_placement(LogicalSize size, const Monitor& monitor) {
  const int width = saturate_int32(std::round(size.width * monitor.scale));
  // Summed wide, so a huge width saturates instead of wrapping.
  const double x = static_cast<double>(monitor.x) + monitor.width - width - kOrbMargin;
  const double y = static_cast<double>(monitor.y) + kOrbMargin;
  return OrbPlacement{PhysicalPoint{saturate_int32(x), saturate_int32(y)}, size};
}

void orb_set_geometry(App& app, std::optional<LogicalSize> expanded, std::size_t runs) {
  {
    auto state = orb_state(app);
    std::lock_guard lock(state->expanded_mutex);
    state->expanded = expanded;
  }
  orb_apply_geometry(app, runs);
}

void orb_apply_geometry(App& app, std::size_t runs) {
  const auto state = orb_state(app);
  // The size is copied and the closure posted under the size's lock, so closures are queued in the order
  // of their copies and the last one carries the size last asked for (posting only queues the closure).
  std::lock_guard lock(state->expanded_mutex);
  // The closure holds the shell (which runs it) and the orb's state, not the handle, so it stays sound
  // while the handle goes away before the shell's queue is drained.
  app.shell().post_main([&shell = app.shell(), state, runs, expanded = state->expanded] {
    place_orb(shell, *state, runs, expanded);
  });
}

void place_orb_closure(App& app, std::size_t runs, std::optional<LogicalSize> expanded) {
  place_orb(app.shell(), *orb_state(app), runs, expanded);
}

void orb_focus(App& app, const std::string& run_id) {
  Shell& shell = app.shell();
  if (shell.has_window("main")) {
    (void)shell.show_window("main");
    (void)shell.focus_window("main");
  }
  app.emit_to("main", "home:focus", OrderedJson(run_id));
}

}  // namespace kivo
