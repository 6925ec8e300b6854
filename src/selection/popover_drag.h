// The popover's drag grace: while the user drags the popover, the window briefly loses the keyboard
// focus; a focus loss within the grace after the drag began must not hide it.
#pragma once

#include <chrono>

#include "util/time.h"

namespace kivo {

// How long after a drag began a focus loss is still part of the drag.
inline constexpr Clock::duration kPopoverDragGrace = std::chrono::milliseconds(700);

// Stamps the moment a popover drag began (the command body of begin_popover_drag). Process-wide.
void begin_popover_drag(Clock::time_point now = Clock::now());

// True while a drag stamp exists and less than kPopoverDragGrace has passed since it (the stamp stays).
// Otherwise false, and the stamp is cleared, so one focus loss after the grace ends it.
bool popover_drag_grace_active(Clock::time_point now = Clock::now());

}  // namespace kivo
