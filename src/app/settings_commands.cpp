/*
 * Hands settings and platform facts out as JSON and takes new settings in. set_config compares the
 * record it displaces with the one it stores, so only the parts that differ are applied to the
 * running program. The file is written before the live record moves, so a failed save puts no
 * setting in force that the file lacks.
 */
#include "app/settings_commands.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/autostart.h"
#include "app/hotkeys.h"
#include "app/theme.h"
#include "settings/config_file.h"
#include "util/utf8.h"

namespace kivo {
namespace {

#if defined(_WIN32)
constexpr const char* kOsName = "windows";
#elif defined(__APPLE__)
constexpr const char* kOsName = "macos";
#else
constexpr const char* kOsName = "linux";
#endif

}  // namespace

OrderedJson get_config(const ConfigState& state) {
  return app_config_to_json(state.get());
}

Result<OrderedJson> set_config(App& app, ConfigState& state, AppConfig next) {
  if (auto saved = save_config(next); !saved) return Error(saved.error().message());

  // replace returns the displaced record, so `live` holds the old values and `next` the new ones.
  const AppConfig live = state.replace(next);
  const bool hotkeys_changed = live.hotkey != next.hotkey || live.record_hotkey != next.record_hotkey;
  const bool theme_changed = live.theme != next.theme;
  const bool launch_changed = live.launch_at_startup != next.launch_at_startup;

  if (theme_changed) apply_theme(app, next.theme);
  if (launch_changed) set_launch_at_startup(app, next.launch_at_startup);
  // One call takes both hotkeys, so changing either registers the pair. A failure replies with
  // text rather than an Error because the save already stands.
  if (hotkeys_changed) {
    if (auto registered = register_hotkeys(app, next.hotkey, next.record_hotkey); !registered) {
      return OrderedJson(fmt::format("Saved, but \"{}\" couldn't be registered: {}", next.hotkey,
                                     registered.error().message()));
    }
  }
  return OrderedJson(nullptr);
}

OrderedJson platform_info() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const bool wayland = display != nullptr && utf8_valid(display);
  OrderedJson info = OrderedJson::object();
  info["os"] = kOsName;
  info["hotkey_in_app"] = !wayland;
  info["wayland"] = wayland;
  return info;
}

}  // namespace kivo
