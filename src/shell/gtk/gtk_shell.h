// The GTK 3 + WebKitGTK implementation of the shell (X11). This header includes no GTK header, so the
// program's entry can build the shell; the GTK types live in the implementation files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "shell/app_shell.h"

namespace kivo {

class AppWindow;

struct GtkShellOptions {
  // Opens a URL in the default browser; the default runs `xdg-open <url>` from an argument vector and watches
  // its end (see opener.h). An opener given here is taken as having opened the URL when it returns success.
  std::function<Status(const std::string& url)> url_opener;
};

class GtkShell final : public AppShell {
 public:
  // Initialises GTK on the calling thread (which becomes the main thread), registers the application's
  // scheme and creates the manifest's windows, hidden, each loading its page.
  static Result<std::unique_ptr<GtkShell>> create(const AppContext& context, GtkShellOptions options = {});
  ~GtkShell() override;

  int run(std::function<Status()> on_ready) override;

  void post_main(std::function<void()> fn) override;
  bool is_main_thread() const override;
  Status emit(std::string_view event, const OrderedJson& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  void set_ipc_handler(std::function<void(IpcRequest)> handler) override;
  void set_window_event_handler(std::function<bool(const WindowEvent&)> handler) override;
  bool has_window(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status set_window_size(std::string_view label, double width, double height) override;
  Result<PhysicalSize> window_outer_size(std::string_view label) override;
  Status set_window_position(std::string_view label, PhysicalPoint position) override;
  Result<PhysicalPoint> window_outer_position(std::string_view label) override;
  Result<double> window_scale_factor(std::string_view label) override;
  Status set_visible_on_all_workspaces(std::string_view label, bool visible) override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_of_window(std::string_view label) override;
  std::vector<Monitor> monitors() override;
  std::optional<PhysicalPoint> cursor_position() override;
  Status set_app_theme(AppTheme theme) override;
  Status create_tray(const std::string& id, const std::string& tooltip, const std::vector<TrayItem>& items,
                     std::function<void(const std::string& item_id)> on_item) override;
  Status register_shortcut(const Shortcut& shortcut, std::function<void()> on_press) override;
  Status unregister_all_shortcuts() override;
  Status set_launch_at_login(bool enabled) override;
  Result<bool> launch_at_login_enabled() override;
  Status open_url(std::string_view url, std::function<void(Status)> ended) override;
  Status reveal_path(std::string_view path) override;
  Status notify(std::string_view title, std::string_view body) override;
  void pick_folder(std::string_view title, std::function<void(std::optional<std::string>)> done) override;
  void exit(int code) override;

  // The window of `label` (main thread only), or null. Tests reach the web view through it.
  AppWindow* window(std::string_view label);

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The factory `run` takes.
Result<std::unique_ptr<AppShell>> make_gtk_shell(const AppContext& context);

}  // namespace kivo
