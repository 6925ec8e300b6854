// The application shell seam: windows, web views, events, tray, shortcuts, single instance, launch at
// sign-in, opener, notifications, dialogs and exit. Real: shell/gtk. Fake: tests/support/fake_shell.
//
// Threading: post_main, emit and emit_to may be called from any thread. Every other operation runs on the
// main thread; called elsewhere, the implementation carries it to the main thread and waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.h"
#include "shell/shortcut.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// A monitor's full area in physical pixels, with its scale factor.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct PhysicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

enum class AppTheme { light, dark, system };

enum class WindowEventKind { close_requested, focused, focus_lost, moved, resized };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

struct TrayItem {
  std::string id;
  std::string text;
  bool operator==(const TrayItem&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // --- main thread ----------------------------------------------------------------------------------------
  // Queues `fn` to run on the main thread; closures run in the order they were posted.
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;

  // --- events (any thread) --------------------------------------------------------------------------------
  // To every window.
  virtual Status emit(std::string_view event, const OrderedJson& payload) = 0;
  // To the window `label` alone.
  virtual Status emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) = 0;

  // --- handlers the program installs before the loop runs
  // --------------------------------------------------- Called for every IPC call of a page of the app's own
  // origin.
  virtual void set_ipc_handler(std::function<void(IpcRequest)> handler) = 0;
  // Window events; return true to prevent the default (a close request then leaves the window open).
  virtual void set_window_event_handler(std::function<bool(const WindowEvent&)> handler) = 0;

  // --- windows
  // ----------------------------------------------------------------------------------------------
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  // Inner size in logical pixels.
  virtual Status set_window_size(std::string_view label, double width, double height) = 0;
  virtual Result<PhysicalSize> window_outer_size(std::string_view label) = 0;
  // Outer position in physical pixels.
  virtual Status set_window_position(std::string_view label, PhysicalPoint position) = 0;
  virtual Result<PhysicalPoint> window_outer_position(std::string_view label) = 0;
  virtual Result<double> window_scale_factor(std::string_view label) = 0;
  virtual Status set_visible_on_all_workspaces(std::string_view label, bool visible) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Monitor> monitor_of_window(std::string_view label) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<PhysicalPoint> cursor_position() = 0;

  // The theme of every window.
  virtual Status set_app_theme(AppTheme theme) = 0;

  // --- tray, shortcuts, launch at sign-in ------------------------------------------------------------------
  virtual Status create_tray(const std::string& id, const std::string& tooltip,
                             const std::vector<TrayItem>& items,
                             std::function<void(const std::string& item_id)> on_item) = 0;
  // Registers a global shortcut; `on_press` runs on the main thread when it is pressed.
  virtual Status register_shortcut(const Shortcut& shortcut, std::function<void()> on_press) = 0;
  virtual Status unregister_all_shortcuts() = 0;
  virtual Status set_launch_at_login(bool enabled) = 0;
  virtual Result<bool> launch_at_login_enabled() = 0;

  // --- opener, notifications, dialogs, exit ---------------------------------------------------------------
  // Opens a URL in the default browser; fails when the opener cannot be started. `ended`, when set, is told
  // once, from any thread, how the opener ended: with its failure when it ended unsuccessfully within a few
  // seconds, and with success when it ended well or was still running by then (a browser it started and
  // waits for).
  virtual Status open_url(std::string_view url, std::function<void(Status)> ended) = 0;
  // Shows the file or folder at `path` selected in its folder in the system file manager.
  virtual Status reveal_path(std::string_view path) = 0;
  virtual Status notify(std::string_view title, std::string_view body) = 0;
  // Lets the user pick a folder; `done` gets the path, or nothing when the dialog was cancelled.
  virtual void pick_folder(std::string_view title, std::function<void(std::optional<std::string>)> done) = 0;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace kivo
