// Input synthesis on X11 through the XTEST extension: the pointer, its buttons and wheel, keys and typed
// text.
//
// Text is typed with the keys of the keyboard's own layout where they give the characters, in the group
// and at the level that give each one, with the lock modifiers set for it (Caps Lock off) and put back
// afterwards. Characters that no key gives go on spare key codes, two on each, changed in groups as seldom
// as the text allows (platform/typing_plan.h), each change only once the focused program has handled the
// keys typed before it (x11_key_target.h); the spare codes are emptied again at the end.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/desktop_ops.h"
#include "util/time.h"

namespace kivo::x11 {

// At most this many notches of one wheel turn are sent (one button click each).
inline constexpr std::int32_t kMaxWheelNotches = 1000;

// Text is typed in pieces of this many characters; before the next piece the target has handled the last
// one, and the caller is asked whether to stop.
inline constexpr std::size_t kTypingPiece = 50;

// A new instance on its own connection. Errors: kNeedsX11Session without a display; "failed to initialize
// input synthesis" when the server has no XTEST.
Result<std::unique_ptr<InputSynthesis>> open_input();

}  // namespace kivo::x11
