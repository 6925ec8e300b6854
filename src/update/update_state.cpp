/*
 * Presents the last check's answer as JSON or as a yes or no.
 */
#include "update/update_state.h"

namespace kivo {

void to_json(OrderedJson& out, const UpdateInfo& value) {
  out = OrderedJson::object();
  out["current_version"] = value.current_version;
  out["latest_version"] = value.latest_version;
}

OrderedJson get_update_status(const App& app) {
  const auto state = app.state<UpdateState>();
  if (!state) return nullptr;
  // A copy taken under the lock, so a later set() can't change it between the test and the
  // conversion.
  const auto pending = state->get();
  return pending ? OrderedJson(*pending) : OrderedJson(nullptr);
}

bool update_pending(const App& app) {
  const auto state = app.state<UpdateState>();
  return state && state->pending();
}

}  // namespace kivo
