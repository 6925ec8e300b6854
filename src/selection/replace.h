// What the popover does with a text action's answer: put it on the clipboard (copy_result), or paste it
// over the selection in the program the user came from (apply_replacement).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

class App;

// The message of a paste refused because another program than the one that held the selection is in front.
inline constexpr std::string_view kSelectionProgramGone =
    "The program you selected the text in is no longer in front, so nothing was replaced — copy the result "
    "instead.";

// How long a paste waits, once the popover is hidden, for the program that held the selection to be in
// front again, and how often it looks.
struct ReplaceTimings {
  Clock::duration foreground_wait = std::chrono::seconds(1);
  Clock::duration foreground_poll = std::chrono::milliseconds(40);
};

// Puts `text` on the clipboard, replacing what was there. Error: "clipboard failed: {}".
Task<Status> copy_result(App& app, std::string text);

// Hides the popover and pastes `text` through the clipboard into the program that has the focus, whose
// clipboard text is put back afterwards. The paste happens only while the program that held the captured
// selection (when it could be told) is in front again. A failed paste brings the popover back with the
// focus and fails with the paste's message; a failure of the blocking task itself fails without it.
Task<Status> apply_replacement(App& app, std::string text, ReplaceTimings timings = {});

}  // namespace kivo
