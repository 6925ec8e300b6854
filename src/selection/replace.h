// What the popover does with a text action's answer: put it on the clipboard (copy_result), or paste it
// over the selection in the window the user came from (apply_replacement).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

class App;

// Why a paste was refused; nothing was changed, and the answer can still be copied.
inline constexpr std::string_view kSelectionWindowGone =
    "The window you selected the text in is no longer in front, so nothing was replaced — copy the result "
    "instead.";
inline constexpr std::string_view kSelectionGone =
    "The text you selected is no longer selected, so nothing was replaced — copy the result instead.";
inline constexpr std::string_view kTerminalNoReplace =
    "Text in a terminal cannot be replaced in place, so nothing was replaced — copy the result instead.";
inline constexpr std::string_view kSelectionCut =
    "Only the first 32 KB of your selection were read, so it cannot be replaced in place — copy the result "
    "instead.";
inline constexpr std::string_view kSelectionNotReplaced =
    "The selected text could not be taken out of its window, so nothing was replaced — copy the result "
    "instead.";
// The window never asked for the pasted result (a cut selection was typed back).
inline constexpr std::string_view kResultNotPasted =
    "The window did not take the result, so nothing was replaced — copy the result instead.";

// How long a paste waits, once the popover is hidden, for the window that held the selection to be in
// front again, and how often it looks.
struct ReplaceTimings {
  Clock::duration window_wait = std::chrono::seconds(1);
  Clock::duration window_poll = std::chrono::milliseconds(40);
};

// Puts `text` on the clipboard, replacing what was there. Error: "clipboard failed: {}".
Task<Status> copy_result(App& app, std::string text);

// Pastes `text` over the captured selection, so that the window's text becomes exactly what stood before
// the selection, `text`, and what stood after it; the clipboard is left as it was. A selection captured in
// a terminal, or cut to kMaxSelectionBytes, is refused at once (the popover stays). Otherwise the popover is
// hidden, and the paste happens only once the window that held the selection (the same window, not another of
// its program) is in front again. A selection read from the window itself must still be selected there. The
// selection is cut before the paste (some programs' paste keeps it), and the cut must give exactly the
// captured text; with nothing captured, the text is pasted where the cursor is. When the window does not
// take the paste, the cut selection is typed back where it stood (kResultNotPasted). A refused or failed
// paste brings the popover back where it stood, with the focus, and fails with the message; a failure of the
// blocking task itself fails without it.
Task<Status> apply_replacement(App& app, std::string text, ReplaceTimings timings = {});

}  // namespace kivo
