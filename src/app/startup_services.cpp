/*
 * Connects start-up to the subsystems: states go into App through manage, where later code finds
 * them by type, and long-running loops are spawned on it. Functions that look up a state, such as
 * start_browser_control_server, need its register function to have run before. The two clean-ups
 * run to their end on the calling thread.
 */
#include "app/startup_services.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "agent/agent_state.h"
#include "app/hand_offs.h"
#include "browser/bridge_server.h"
#include "browser/browser_state.h"
#include "browser/extension_bridge.h"
#include "desktop/screen_operator.h"
#include "meetings/meeting_folders.h"
#include "meetings/recording.h"
#include "meetings/watcher.h"
#include "platform/atomic_file.h"
#include "platform/private_file.h"
#include "selection/popover_window.h"
#include "selection/selection_state.h"
#include "settings/paths.h"
#include "update/installer_cleanup.h"
#include "update/update_check.h"
#include "update/update_state.h"
#include "update/updater.h"

namespace kivo {

void remove_interrupted_writes() {
  namespace fs = std::filesystem;
  if (auto config = app_config_dir()) remove_stale_temporary_files(*config);
  auto data = app_data_dir();
  if (!data) return;
  remove_stale_temporary_files(*data);
  const fs::path recordings = *data / kRecordingsFolder;
  std::error_code ec;
  // The error_code overloads keep the iteration from throwing: a missing recordings folder gives
  // no passes, and a failed step ends the walk.
  for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
    // Meeting folders themselves, never through a link.
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) remove_stale_temporary_files(it->path());
  }
}

void register_selection_state(App& app) {
  app.manage(std::make_shared<SelectionState>());
  app.manage(std::make_shared<PopoverPlacement>());
}

void register_agent_state(App& app) {
  app.manage(std::make_shared<AgentState>());
  // Registered under the interface type, so that a lookup asks for DesktopOperator and not for the
  // concrete class.
  app.manage<DesktopOperator>(std::make_shared<ScreenOperator>());
  register_hand_offs(app);
}

void register_browser_state(App& app) {
  auto state = app.manage(std::make_shared<BrowserState>());
  // The bridge works on the same BrowserState that App holds, not on one of its own.
  app.manage(std::shared_ptr<BrowserBridge>(std::make_shared<ExtensionBridge>(state)));
}

void register_meeting_state(App& app) {
  app.manage(std::make_shared<MeetingState>());
}

void register_update_state(App& app, const std::vector<std::string>& args) {
  app.manage(std::make_shared<UpdateState>());
  // Drops the program name: {"kivo", "--minimized"} becomes {"--minimized"}. An empty list stays
  // empty, as begin() + 1 would be out of range there.
  const std::vector<std::string> relaunch_args(args.empty() ? args.end() : args.begin() + 1, args.end());
  app.manage(std::make_shared<UpdaterConfig>(default_updater_config(relaunch_args)));
}

void start_browser_control_server(App& app, std::uint16_t port, std::string token) {
  auto state = app.state<BrowserState>();
  if (!state) return;
  // A failure to bind is written by the server; the program runs on without it.
  (void)BridgeServer::start(app, std::move(state), port, std::move(token));
}

void start_meeting_watcher(App& app) {
  app.spawn(meeting_watcher(app, host_meeting_detector()), "meetings");
}

void remove_leftover_installers(App& app) {
  const auto folder = updater_config(app).installer_dir;
  // Without a configured folder the clean-up's default applies; otherwise both the temporary
  // folder and that folder are swept.
  if (folder.empty()) return cleanup_old_installers();
  cleanup_old_installers(platform::temporary_folder());
  cleanup_old_installers(folder);
}

void start_update_check_loop(App& app) {
  app.spawn(update_check_loop(app), "update");
}

}  // namespace kivo
