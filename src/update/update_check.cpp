/*
 * Runs a check, stores its answer and announces it, then pauses and starts again.
 */
#include "update/update_check.h"

#include "update/update_state.h"
#include "update/updater.h"

namespace kivo {

Task<void> refresh_update_status(App& app) {
  std::optional<UpdateInfo> found;
  auto checked = co_await check_update(app);
  if (checked && *checked) found = UpdateInfo{(*checked)->current_version, (*checked)->version};
  // Stored before the event is sent, so a window that reacts by asking for the status finds the
  // new answer.
  if (const auto state = app.state<UpdateState>()) state->set(found);
  app.emit(kUpdateStatusEvent, found ? OrderedJson(*found) : OrderedJson(nullptr));
}

Task<void> update_check_loop(App& app, Clock::duration interval) {
  for (;;) {
    co_await refresh_update_status(app);
    co_await sleep_for(interval);
  }
}

}  // namespace kivo
