// The popover hides when it loses the keyboard focus, except for the focus losses that are part of using
// it: a drag (popover_drag.h), and the keyboard grab of the selection hotkey itself, which takes the focus
// from the popover for as long as the hotkey is down when it is pressed while the popover is open. Hiding
// then would also leave the web view with key events it handed back to a window that was gone, and it
// dropped the next key typed into the popover.
#pragma once

#include <chrono>

#include "util/time.h"

namespace kivo {

// How long after a trigger a focus loss is taken as the trigger's own.
inline constexpr Clock::duration kPopoverTriggerGrace = std::chrono::milliseconds(400);

// Stamps a selection trigger. Process-wide.
void note_selection_trigger(Clock::time_point now = Clock::now());

// Whether a focus loss at `now` is to be ignored: within the drag grace, or within kPopoverTriggerGrace
// after a trigger.
bool popover_focus_loss_expected(Clock::time_point now = Clock::now());

}  // namespace kivo
