// GtkShell: construction, the event loop, the main thread, emissions, handlers and window operations.
#include "shell/gtk/gtk_shell.h"

#include <type_traits>

#include "shell/gtk/app_scheme.h"
#include "shell/gtk/shell_impl.h"
#include "shell/gtk/web_engine.h"
#include "util/log.h"

namespace kivo {
namespace {

Error no_window(std::string_view label) {
  return make_error("window {} not found", label);
}

// Runs `op` on the main thread with the window of `label` and answers what it returns (success when it
// returns nothing); an unknown label is an error.
template <typename R, typename Op>
R on_window(GtkShell::Impl& impl, std::string_view label, Op op) {
  // Lookup and use share one main-thread task, so the erase that forget() posts cannot delete the
  // window between them. R must be constructible from an Error, as Status and Result are.
  return on_main(*impl.main, [&]() -> R {
    AppWindow* window = impl.find(label);
    if (window == nullptr) return no_window(label);
    if constexpr (std::is_void_v<std::invoke_result_t<Op&, AppWindow&>>) {
      op(*window);
      return {};
    } else {
      return op(*window);
    }
  });
}

}  // namespace

// --- construction
// -------------------------------------------------------------------------------------------------

GtkShell::Impl::Impl(const AppContext& app_context, GtkShellOptions shell_options, bool software_rendering)
    : context(app_context), options(std::move(shell_options)), main(std::make_shared<MainQueue>()) {
  main->after_each_batch([this] { heap_release.busy(); });
  web_context = new_app_web_context();
  web_settings = new_app_web_settings(software_rendering);
  // Registered before create_windows() runs, so the scheme is known when the first page loads.
  register_app_scheme(web_context, *context.assets, context.content_security_policy);

  // Read before set_app_theme() can overwrite the same property; it is the value restored when the
  // theme is neither dark nor light.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark,
               nullptr);

  const auto& icon = context.default_icon;
  // Four bytes per pixel: a 32 x 32 icon needs exactly 4096. With any other length the default
  // icon stays unset, since GdkPixbuf would read by the dimensions and not by the buffer's size.
  // The cast makes the whole product a size_t.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // This pixbuf only borrows icon.rgba, which is why a copy is what GTK gets to keep. Rows have
    // no padding: a width of 32 gives a row stride of 128 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(pixbuf);  // owns its pixels
    g_object_unref(pixbuf);
    gtk_window_set_default_icon(copy);
    g_object_unref(copy);
  }
}

GtkShell::Impl::~Impl() {
  // Stopped before anything is torn down, because posted tasks such as the one in forget() capture
  // this object.
  main->stop();
  // The hook captures `this`, while the windows' bridge queues share the main queue and may keep
  // it alive longer.
  main->after_each_batch(nullptr);
  shortcuts.remove_all();
  {
    std::lock_guard lock(queues_mutex);
    window_queues.clear();
  }
  // The windows go before the settings and the context they were created with.
  windows.clear();
  g_object_unref(web_settings);
  g_object_unref(web_context);
}

void GtkShell::Impl::create_windows() {
  // The pages share one web process: one process for the application's own pages instead of one per window.
  WebKitWebView* first = nullptr;
  for (const auto& definition : context.windows) {
    AppWindowCallbacks callbacks{
        .on_page_message = [this](AppWindow& window,
                                  const std::string& text) { on_page_message(window, text); },
        .on_event = [this](AppWindow& window, WindowEventKind kind) { return on_window_event(window, kind); },
        .on_external_link = [this](const std::string& url) { on_external_link(url); },
        .on_destroyed = [this](AppWindow& window) { forget(window); },
    };
    auto window =
        std::make_unique<AppWindow>(definition, web_context, web_settings, first, main, std::move(callbacks));
    // The first window is created with null here; later ones get its view and so join its web
    // process.
    if (first == nullptr) first = window->web_view();
    {
      // Queues are kept in a map of their own, under a mutex, so that other threads can emit
      // without touching the windows, which belong to the main thread.
      std::lock_guard lock(queues_mutex);
      window_queues[definition.label] = window->queue();
    }
    windows[definition.label] = std::move(window);
  }
}

// The window stays owned by the map. Use the pointer on the main thread and do not keep it across
// a return to the main loop, where a task posted by forget() may delete the window.
AppWindow* GtkShell::Impl::find(std::string_view label) {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void GtkShell::Impl::forget(AppWindow& window) {
  // A copy, as the posted task outlives this call. The queue is removed at once, so has_window()
  // and emit_to() treat the window as gone while find() still returns it until the task has run.
  const std::string label = window.label();
  {
    std::lock_guard lock(queues_mutex);
    window_queues.erase(label);
  }
  // Deleted once GTK has finished destroying it.
  main->post([this, label] { windows.erase(label); });
}

std::vector<std::shared_ptr<BridgeQueue>> GtkShell::Impl::queues(
    std::optional<std::string_view> label) const {
  std::lock_guard lock(queues_mutex);
  // The shared pointers are copied so that callers send with queues_mutex released, and a queue
  // stays valid even if its window is forgotten meanwhile. A label gives one queue or none.
  std::vector<std::shared_ptr<BridgeQueue>> result;
  for (const auto& [name, queue] : window_queues) {
    if (!label || name == *label) result.push_back(queue);
  }
  return result;
}

bool GtkShell::Impl::on_window_event(AppWindow& window, WindowEventKind kind) {
  const std::string label = window.label();
  bool prevented = false;
  // Without a handler nothing is prevented. The answer goes back to the window; it does not hold
  // back the focus event below, which goes to the listening pages of all windows with the focused
  // window's label as payload.
  if (window_event_handler) prevented = window_event_handler(WindowEvent{label, kind});
  if (kind == WindowEventKind::focused) {
    const std::string message = event_message(kWindowFocusEvent, json_text(Json(label)));
    for (const auto& queue : queues(std::nullopt))
      queue->send_event(kWindowFocusEvent, message);
  }
  return prevented;
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppContext& context, GtkShellOptions options) {
  if (context.assets == nullptr) return make_error("the application context has no assets");
  // Set before gtk_init_check, because GDK takes the program's name when it opens the display.
  g_set_prgname(context.product_name.c_str());
  g_set_application_name(context.product_name.c_str());
  // Decided once, so that the engine's preparation, the GL guard and the web settings all agree.
  const bool software_rendering = renders_in_software();
  prepare_web_engine(software_rendering);
  // The lambda limits the GL guard to the initialisation call. gtk_init_check reports a missing
  // display where gtk_init would end the process.
  const bool display_opened = [&] {
    const NoGdkGl no_gl(software_rendering);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  if (!display_opened) {
    const char* display = std::getenv("DISPLAY");
    return make_error("cannot open the display {}", display != nullptr ? display : "(DISPLAY is not set)");
  }
  // Only after GTK is initialised: the constructor reads the default GtkSettings and sets the
  // window icon.
  auto impl = std::make_unique<Impl>(context, std::move(options), software_rendering);
  {
    // The web and network processes start while the windows load their pages.
    const NoOptimizingJit no_optimizing_jit;
    impl->create_windows();
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

Result<std::unique_ptr<AppShell>> make_gtk_shell(const AppContext& context) {
  KIVO_TRY(auto shell, GtkShell::create(context));
  return std::unique_ptr<AppShell>(std::move(shell));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, as deleting it through the unique_ptr requires.
GtkShell::~GtkShell() = default;

// Does not switch to the main thread as the window operations below do, so the caller must already
// be on it.
AppWindow* GtkShell::window(std::string_view label) {
  return impl_->find(label);
}

// --- the event loop
// --------------------------------------------------------------------------------------------

int GtkShell::run(std::function<Status()> on_ready) {
  // Owned by the idle source, whose destroy notify deletes it after the single run.
  struct Ready {
    Impl* impl;
    std::function<Status()> on_ready;
  };
  // Ahead of every other source, so setup runs before any other event is handled.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* ready = static_cast<Ready*>(data);
        if (ready->on_ready) {
          const Status status = ready->on_ready();
          if (!status) {
            log_error("shell", "setup failed", status.error());
            // A failed setup quits the loop from within, and run() then returns this code.
            ready->impl->exit_code = 101;
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      new Ready{impl_.get(), std::move(on_ready)}, [](gpointer data) { delete static_cast<Ready*>(data); });
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  // With the loop ended, no later iteration would run queued tasks, so the queue is stopped now
  // and not first in the destructor.
  impl_->main->stop();
  return impl_->exit_code;
}

void GtkShell::exit(int code) {
  // Holds the code by value, since the posted copy runs after exit() has returned. On the main
  // thread it runs at once. `running` guards gtk_main_quit, which needs a running loop.
  auto quit = [impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->running) gtk_main_quit();
  };
  if (is_main_thread()) {
    quit();
  } else {
    impl_->main->post(quit);
  }
}

void GtkShell::post_main(std::function<void()> fn) {
  impl_->main->post(std::move(fn));
}

bool GtkShell::is_main_thread() const {
  return impl_->main->is_main_thread();
}

// --- events
// ----------------------------------------------------------------------------------------------------

Status GtkShell::emit(std::string_view event, const OrderedJson& payload) {
  // The text is built once for all windows. Each queue drops it when its page has no listener for
  // the event, and emit still succeeds.
  const std::string message = event_message(event, json_text(payload));
  for (const auto& queue : impl_->queues(std::nullopt))
    queue->send_event(event, message);
  return {};
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  const auto queues = impl_->queues(label);
  // Only an unknown label is an error; a window whose page does not listen counts as success.
  if (queues.empty()) return no_window(label);
  const std::string message = event_message(event, json_text(payload));
  for (const auto& queue : queues)
    queue->send_event(event, message);
  return {};
}

void GtkShell::set_ipc_handler(std::function<void(IpcRequest)> handler) {
  // Set on the main thread, where on_page_message() reads it, so the handler needs no lock. The
  // lambda refers to this call's parameter, so on_main has to finish before returning.
  on_main(*impl_->main, [&] {
    impl_->ipc_handler = std::move(handler);
    return true;
  });
}

void GtkShell::set_window_event_handler(std::function<bool(const WindowEvent&)> handler) {
  on_main(*impl_->main, [&] {
    impl_->window_event_handler = std::move(handler);
    return true;
  });
}

// --- windows
// ---------------------------------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) const {
  // Asks the queue map, not the windows, so the answer needs no switch to the main thread.
  std::lock_guard lock(impl_->queues_mutex);
  return impl_->window_queues.contains(label);
}

Status GtkShell::show_window(std::string_view label) {
  return on_window<Status>(*impl_, label, [](AppWindow& window) { window.show(); });
}

Status GtkShell::hide_window(std::string_view label) {
  return on_window<Status>(*impl_, label, [](AppWindow& window) { window.hide(); });
}

Status GtkShell::focus_window(std::string_view label) {
  return on_window<Status>(*impl_, label, [](AppWindow& window) { window.focus(); });
}

Result<bool> GtkShell::is_window_visible(std::string_view label) {
  return on_window<Result<bool>>(*impl_, label, [](AppWindow& window) { return window.visible(); });
}

Status GtkShell::set_window_size(std::string_view label, double width, double height) {
  return on_window<Status>(*impl_, label, [&](AppWindow& window) -> Status {
    // Written as a negated comparison so that NaN is refused too: NaN <= 0 is false and would pass
    // a plain check. An unknown label is reported before a bad size.
    if (!(width > 0) || !(height > 0)) return make_error("invalid window size {} x {}", width, height);
    window.set_inner_size(width, height);
    return {};
  });
}

Result<PhysicalSize> GtkShell::window_outer_size(std::string_view label) {
  return on_window<Result<PhysicalSize>>(*impl_, label,
                                         [](AppWindow& window) { return window.outer_size(); });
}

Status GtkShell::set_window_position(std::string_view label, PhysicalPoint position) {
  return on_window<Status>(*impl_, label, [&](AppWindow& window) { window.move_to(position); });
}

Result<PhysicalPoint> GtkShell::window_outer_position(std::string_view label) {
  return on_window<Result<PhysicalPoint>>(*impl_, label,
                                          [](AppWindow& window) { return window.outer_position(); });
}

Result<double> GtkShell::window_scale_factor(std::string_view label) {
  return on_window<Result<double>>(
      *impl_, label, [](AppWindow& window) { return static_cast<double>(window.scale_factor()); });
}

Status GtkShell::set_visible_on_all_workspaces(std::string_view label, bool visible) {
  return on_window<Status>(*impl_, label, [&](AppWindow& window) { window.set_on_all_workspaces(visible); });
}

// --- tray and shortcuts
// ----------------------------------------------------------------------------------------

Status GtkShell::create_tray(const std::string& id, const std::string& tooltip,
                             const std::vector<TrayItem>& items,
                             std::function<void(const std::string& item_id)> on_item) {
  return on_main(*impl_->main, [&]() -> Status {
    // on_item is moved from the caller's frame, which is still there because on_main waits for the
    // result.
    return impl_->tray.create(id, tooltip, items, std::move(on_item), impl_->context.default_icon);
  });
}

Status GtkShell::register_shortcut(const Shortcut& shortcut, std::function<void()> on_press) {
  return on_main(*impl_->main,
                 [&]() -> Status { return impl_->shortcuts.add(shortcut, std::move(on_press)); });
}

Status GtkShell::unregister_all_shortcuts() {
  return on_main(*impl_->main, [&]() -> Status {
    // The destructor makes the same call, so shortcuts still registered at shutdown are removed
    // there.
    impl_->shortcuts.remove_all();
    return {};
  });
}

}  // namespace kivo
