/*
 * Brings the program up in one pass whose order matters. The settings come first because later
 * steps take the pairing token, port, theme and hotkeys from them; the browser, meeting and update
 * states are registered before the tasks started for them. The visible parts follow, and a launch
 * action goes last, as a spawned task, so that setup returns without waiting for it.
 */
#include "app/setup.h"

#include <algorithm>
#include <memory>

#include "app/autostart.h"
#include "app/hotkeys.h"
#include "app/startup_services.h"
#include "app/theme.h"
#include "backend/backend_state.h"
#include "settings/config_file.h"
#include "settings/config_state.h"
#include "util/text.h"

namespace kivo {
namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

std::vector<TrayItem> tray_menu_items() {
  return {{"trigger", "Run on current selection"}, {"open", "Open kivo"}, {"quit", "Quit"}};
}

bool arg_is_minimized(const std::vector<std::string>& args) {
  return has_flag(args, "--minimized");
}

bool arg_is_trigger(const std::vector<std::string>& args) {
  return has_flag(args, "--trigger");
}

bool arg_is_record(const std::vector<std::string>& args) {
  return has_flag(args, "--record");
}

Status setup_app(App& app, const SetupOptions& options) {
  remove_interrupted_writes();
  AppConfig config = load_config();
  // A token made here is saved so that the pairing outlasts this run. If the save fails, this run
  // still uses it from memory.
  if (config.browser.token.empty()) {
    config.browser.token = uuid_v4();
    (void)save_config(config);
  }
  app.manage(std::make_shared<ConfigState>(config));

  register_selection_state(app);
  register_agent_state(app);
  register_browser_state(app);
  register_meeting_state(app);
  register_update_state(app, options.args);

  if (config.browser.enabled) start_browser_control_server(app, config.browser.port, config.browser.token);
  register_backend_state(app, options.token_protection);
  start_meeting_watcher(app);
  remove_leftover_installers(app);
  start_update_check_loop(app);

  apply_theme(app, config.theme);
  set_launch_at_startup(app, config.launch_at_startup);
  if (app.shell().has_window("popover")) (void)app.shell().set_visible_on_all_workspaces("popover", true);

  // On failure the macro returns at once: no hotkeys, window or launch action follow. The callback
  // holds `app` by reference, so `app` must outlive the tray.
  KIVO_TRY_STATUS(app.shell()
                      .create_tray(kTrayId, kTrayTooltip, tray_menu_items(),
                                   [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); })
                      .context("cannot build the tray icon"));

  (void)register_hotkeys(app, config.hotkey, config.record_hotkey);

  if (!arg_is_minimized(options.args)) show_main_window(app);

  // "--trigger" wins when both flags are given; "--minimized --trigger" skips show_main_window
  // above and still schedules the capture.
  if (arg_is_trigger(options.args)) {
    app.spawn(delayed_trigger_task(app, options.flag_delay), "app");
  } else if (arg_is_record(options.args)) {
    app.spawn(delayed_record_task(app, options.flag_delay), "app");
  }
  return {};
}

}  // namespace kivo
