// The state behind GtkShell, shared by its implementation files (one file per concern).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "manifest/manifest.h"
#include "shell/gtk/app_window.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/heap_release.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/shortcuts.h"
#include "shell/gtk/tray.h"

namespace kivo {

// How a call of the page is answered: exactly once, through the page's ordered queue.
using PageReply = std::function<void(Result<OrderedJson>)>;

struct GtkShell::Impl {
  Impl(const AppContext& context, GtkShellOptions options, bool software_rendering);
  ~Impl();

  // --- windows (main thread)
  void create_windows();
  AppWindow* find(std::string_view label);
  void forget(AppWindow& window);
  bool on_window_event(AppWindow& window, WindowEventKind kind);

  // --- the bridge (main thread)
  void on_page_message(AppWindow& window, const std::string& text);
  // The shell's own commands ("plugin:..."), checked against the grant before they get here.
  void run_shell_command(AppWindow& window, std::uint64_t page, const std::string& command, const Json& args,
                         PageReply reply);
  void on_external_link(const std::string& url);
  // Main thread. `ended`: see Shell::open_url.
  Status open_url_in_browser(const std::string& url, std::function<void(Status)> ended = {});

  // Every window's queue, for emissions from any thread.
  std::vector<std::shared_ptr<BridgeQueue>> queues(std::optional<std::string_view> label) const;

  AppContext context;
  GtkShellOptions options;
  std::shared_ptr<MainQueue> main;
  HeapRelease heap_release;  // main thread: after each batch of the main queue
  WebKitWebContext* web_context = nullptr;
  WebKitSettings* web_settings = nullptr;                                  // shared by every window's view
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows;  // main thread
  mutable std::mutex queues_mutex;
  std::map<std::string, std::shared_ptr<BridgeQueue>, std::less<>>
      window_queues;  // any thread, under the mutex

  std::function<void(IpcRequest)> ipc_handler;                   // main thread
  std::function<bool(const WindowEvent&)> window_event_handler;  // main thread

  Tray tray;
  Shortcuts shortcuts;
  gboolean system_prefers_dark = FALSE;
  int exit_code = 0;
  bool running = false;
};

// Runs `fn` on the main thread and waits for its value; when the loop stopped before running it, an error
// (for a Result) or an empty value.
template <typename F>
auto on_main(MainQueue& main, F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto value = main.call(fn);
  if (value) return std::move(*value);
  if constexpr (is_result_v<R>) {
    return make_error("the shell has stopped");
  } else {
    return R{};
  }
}

// The event sent to every window when a window of the application gains the keyboard focus; payload the
// window's label.
inline constexpr const char* kWindowFocusEvent = "window:focus";

}  // namespace kivo
