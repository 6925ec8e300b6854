// The setup hook: runs once on the main thread when the event loop starts, after the shell created the
// windows (all hidden) and before any other event is handled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/handlers.h"
#include "context/app.h"
#include "platform/data_protection.h"
#include "util/error.h"

namespace kivo {

// The notification-area icon.
inline constexpr const char* kTrayId = "kivo-tray";
inline constexpr const char* kTrayTooltip = "kivo";
// Its menu, top to bottom.
std::vector<TrayItem> tray_menu_items();

// The first launch's flags, each compared with every argument as a whole, exactly.
bool arg_is_minimized(const std::vector<std::string>& args);
bool arg_is_trigger(const std::vector<std::string>& args);
bool arg_is_record(const std::vector<std::string>& args);

struct SetupOptions {
  std::vector<std::string> args;  // the process arguments, program path first
  Clock::duration flag_delay = kLaunchFlagDelay;
  // Seals the token file; null keeps the sign-in tokens in memory only.
  std::shared_ptr<DataProtection> token_protection;
};

// Loads the settings (filling an empty browser pairing token), registers the managed states, starts the
// background tasks, applies the theme and launch at sign-in, builds the tray, registers the hotkeys,
// shows the main window unless "--minimized", and schedules the "--trigger" / "--record" action. Only a
// tray that cannot be built fails it; every other step's failure is ignored.
Status setup_app(App& app, const SetupOptions& options);

}  // namespace kivo
