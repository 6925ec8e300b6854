// Screen capture on X11: the primary monitor as RandR lists it (the whole screen without RandR), read
// through shared memory (XShm) where the server offers it, else with XGetImage.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace kivo::x11 {

struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// The first monitor that reports itself primary, else the first one; none in an empty list.
const Monitor* choose_monitor(const std::vector<Monitor>& monitors);

// Errors: kNeedsX11Session without a display, "cannot enumerate monitors", "no monitor found",
// "screen capture failed".
Result<CapturedImage> capture_screen();

// Where capture_screen's monitor lies on the screen now. Errors: as capture_screen's.
Result<ScreenRect> screen_rect();

}  // namespace kivo::x11
