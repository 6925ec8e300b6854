// Input synthesis on X11 through the XTEST extension: the pointer, its buttons and wheel, keys and typed
// text. Characters that no key of the current keymap gives are typed on spare key codes mapped to their
// keysyms for the operation and unmapped at its end.
#pragma once

#include <memory>

#include "platform/desktop_ops.h"
#include "util/time.h"

namespace kivo::x11 {

// How long clients get to read a keystroke on a remapped key code before that code is mapped again or
// unmapped: they look the key up in the keymap as it is when they handle the event.
inline constexpr Clock::duration kRemapSettle = std::chrono::milliseconds(150);

// At most this many notches of one wheel turn are sent (one button click each).
inline constexpr std::int32_t kMaxWheelNotches = 1000;

// A new instance on its own connection. Errors: kNeedsX11Session without a display; "failed to initialize
// input synthesis" when the server has no XTEST.
Result<std::unique_ptr<InputSynthesis>> open_input();

}  // namespace kivo::x11
