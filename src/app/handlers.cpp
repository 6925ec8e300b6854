/*
 * Turns window events, tray picks and repeat launches into calls on the shell, the hotkeys, the
 * selection action and the recording toggle. The handlers keep no state of their own: each decides
 * from its arguments and, for the main window, from what the shell reports. The tray, a second
 * launch and a delayed launch flag end in the same few actions, so a change to one of those
 * reaches several triggers.
 */
#include "app/handlers.h"

#include <algorithm>

#include "app/hotkeys.h"
#include "app/selection_hotkey.h"
#include "meetings/record_toggle.h"
#include "selection/popover_focus.h"

namespace kivo {
namespace {

// Matches a whole argument exactly: "--record=1" is not "--record".
bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

bool handle_window_event(App& app, const WindowEvent& event) {
  // A shortcut recorder of the main window records only while the window has the focus: the hotkeys it
  // paused come back as soon as the window loses it or is closed.
  if (event.label == "main" &&
      (event.kind == WindowEventKind::focus_lost || event.kind == WindowEventKind::close_requested)) {
    // Runs on every focus loss, which is harmless because resume_hotkeys returns at once when no
    // pause is in force.
    resume_hotkeys(app);
  }
  if (event.label == "main" && event.kind == WindowEventKind::close_requested) {
    (void)app.shell().hide_window("main");
    return true;
  }
  if (event.label == "popover" && event.kind == WindowEventKind::focus_lost) {
    if (!popover_focus_loss_expected()) (void)app.shell().hide_window("popover");
  }
  return false;
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.shell().exit(0);
  } else if (item_id == "trigger") {
    on_selection_hotkey(app);
  }
}

SecondLaunchAction second_launch_action(const std::vector<std::string>& args) {
  // The order decides, not the position: {"kivo", "--record", "--trigger"} gives trigger.
  if (has_arg(args, "--trigger")) return SecondLaunchAction::trigger;
  if (has_arg(args, "--record")) return SecondLaunchAction::record;
  return SecondLaunchAction::show_main;
}

void on_second_instance(App& app, const std::vector<std::string>& args, std::string_view /*cwd*/) {
  switch (second_launch_action(args)) {
    case SecondLaunchAction::trigger:
      on_selection_hotkey(app);
      break;
    case SecondLaunchAction::record:
      record_toggle(app);
      break;
    case SecondLaunchAction::show_main:
      show_main_window(app);
      break;
  }
}

void show_main_window(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_window("main")) return;
  // Asked before show_window, since afterwards the window would count as visible and "app-opened"
  // would not be emitted.
  const auto visible = shell.is_window_visible("main");
  const bool was_hidden = visible.ok() && !*visible;
  (void)shell.show_window("main");
  (void)shell.focus_window("main");
  if (was_hidden) app.emit("app-opened", OrderedJson(nullptr));
}

Task<void> delayed_trigger_task(App& app, Clock::duration delay) {
  // `app` is held by reference across the wait, so it must outlive this task.
  co_await sleep_for(delay);
  on_selection_hotkey(app);
}

Task<void> delayed_record_task(App& app, Clock::duration delay) {
  co_await sleep_for(delay);
  record_toggle(app);
}

}  // namespace kivo
