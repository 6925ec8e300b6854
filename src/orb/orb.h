// The orb: a small always-on-top window with one bubble per registered agent run. Its size follows the
// run count (and the card size the orb view asks for), its top-right corner sits a fixed margin inside
// the primary monitor's, and it hides when no run is registered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "context/app.h"

namespace kivo {

// Logical pixels, except the margin (physical pixels).
inline constexpr double kOrbWidth = 108;
inline constexpr double kOrbHeightPerRun = 84;
inline constexpr double kOrbHeightBase = 24;
inline constexpr int kOrbMargin = 14;

// A window size in logical pixels.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// Where and how large the orb goes.
struct OrbPlacement {
  PhysicalPoint position;
  LogicalSize size;
  bool operator==(const OrbPlacement&) const = default;
};

// 108 × (84·runs + 24), enlarged (never shrunk) to the expanded size in each dimension.
LogicalSize orb_size(std::size_t runs, std::optional<LogicalSize> expanded);

// The orb of `size` in the top-right corner of `monitor`'s full area: its width converted with the
// monitor's scale (rounded, halves away from zero), top and right edges kOrbMargin physical pixels inside.
OrbPlacement orb_placement(LogicalSize size, const Monitor& monitor);

// orb_set_expanded: stores the card size the orb view asks for (none: the card closed) and re-places the
// orb for `runs`, the current run count.
void orb_set_geometry(App& app, std::optional<LogicalSize> expanded, std::size_t runs);

// Re-places the orb for `runs` registered runs: posts the placement to the main thread. Any thread.
void orb_apply_geometry(App& app, std::size_t runs);

// Runs on the main thread: hides the orb with no runs; otherwise moves and resizes it when its placement
// changed since the last one applied (not at all with no primary monitor), then shows it.
void place_orb_closure(App& app, std::size_t runs, std::optional<LogicalSize> expanded);

// orb_focus: shows and focuses "main" (no "app-opened"), then emits "home:focus" with the run id to it.
void orb_focus(App& app, const std::string& run_id);

}  // namespace kivo
