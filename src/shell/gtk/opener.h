// The desktop's opener: `xdg-open <target>` started from an argument vector, its end watched for a while.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// How long the end of an opener is waited for. An opener that hands the target to a program already running
// ends at once; one that starts the program itself (a browser) may stay until that program ends, and is
// taken as having opened the target once this has passed. One that fails may first try several programs in
// turn (xdg-open tries the desktop's handler, then a list of browsers): on a busy machine that takes seconds.
inline constexpr std::chrono::milliseconds kOpenerWatch{15000};

// Starts `xdg-open <target>`; `what` names what it opens in the failure ("cannot start {what}: ..."). When
// `ended` is set, it is called once on the main loop: with "xdg-open ended with status {}" (or "... was
// ended by signal {}") when the opener ends unsuccessfully within `watch`, and with success when it ends
// well or is still running once `watch` has passed. The child is always reaped. Main thread.
Status start_opener(const std::string& target, std::string_view what, std::chrono::milliseconds watch,
                    std::function<void(Status)> ended);

}  // namespace kivo
