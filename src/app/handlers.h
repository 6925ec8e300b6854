// The small handlers that answer the user after start-up: window events, the tray menu, a second launch
// of the executable and the delayed actions of the first launch's flags, with the main window's opening.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.h"
#include "runtime/runtime.h"
#include "util/time.h"

namespace kivo {

// How long after start-up the action of "--trigger" or "--record" runs.
inline constexpr Clock::duration kLaunchFlagDelay = std::chrono::milliseconds(1200);

// The shell's window-event handler (main thread). A close request on "main" hides it instead (returns
// true: the close is prevented); "popover" losing the focus hides it unless a drag began within the
// grace; "main" losing the focus or closed ends a pause of the hotkeys. Everything else is ignored.
bool handle_window_event(App& app, const WindowEvent& event);

// The tray menu handler (main thread): "open" shows the main window, "quit" exits with 0, "trigger"
// starts the selection action; any other id does nothing.
void on_tray_menu_event(App& app, std::string_view item_id);

// What a second launch asks of the running instance.
enum class SecondLaunchAction { trigger, record, show_main };

// "--trigger" anywhere wins, then "--record"; otherwise (also with no arguments) the main window.
SecondLaunchAction second_launch_action(const std::vector<std::string>& args);

// Called in the running instance (main thread) with a second launch's arguments (program path first)
// and its working folder (unused).
void on_second_instance(App& app, const std::vector<std::string>& args, std::string_view cwd);

// Shows and focuses "main"; emits "app-opened" (null) to every window when it was hidden before. A
// visibility question that fails counts as visible. Any thread.
void show_main_window(App& app);

// Wait `delay`, then start the selection action or toggle the recording once.
Task<void> delayed_trigger_task(App& app, Clock::duration delay = kLaunchFlagDelay);
Task<void> delayed_record_task(App& app, Clock::duration delay = kLaunchFlagDelay);

}  // namespace kivo
