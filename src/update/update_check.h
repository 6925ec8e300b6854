// The update check loop: one cycle at start and then every kUpdateCheckInterval, each storing its answer
// in UpdateState and telling every window with "update-status".
#pragma once

#include "context/app.h"
#include "runtime/runtime.h"
#include "util/time.h"

namespace kivo {

// The wait between the end of one cycle and the start of the next.
inline constexpr std::chrono::seconds kUpdateCheckInterval{1800};

// One cycle: checks, stores the pending update or none (every failure counts as none, silently), and
// sends "update-status" with it to every window.
Task<void> refresh_update_status(App& app);

// Runs a cycle at once, then one `interval` after the end of each; never ends.
Task<void> update_check_loop(App& app, Clock::duration interval = kUpdateCheckInterval);

}  // namespace kivo
