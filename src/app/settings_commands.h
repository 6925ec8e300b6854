// The settings and platform commands: get_config, set_config and platform_info.
#pragma once

#include "context/app.h"
#include "settings/config.h"
#include "settings/config_state.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// A copy of the live record, as JSON in declared key order.
OrderedJson get_config(const ConfigState& state);

// Saves `next` first (failing with the save's message and changing nothing else), then makes it the live
// record and re-applies what changed: the theme, launch at sign-in, the hotkeys, in that order. Replies
// null, or "Saved, but \"{hotkey}\" couldn't be registered: {reason}" when the selection hotkey failed.
Result<OrderedJson> set_config(App& app, ConfigState& state, AppConfig next);

// {"os", "hotkey_in_app", "wayland"}: the platform, whether global hotkeys can be registered (not under
// Wayland), and whether WAYLAND_DISPLAY is set (to valid UTF-8, even empty).
OrderedJson platform_info();

}  // namespace kivo
