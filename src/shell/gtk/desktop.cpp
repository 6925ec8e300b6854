// GtkShell's desktop services: monitors and the pointer (physical pixels), the application theme, launch at
// sign-in, the opener (links and the file manager), notifications and the folder dialog.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <libnotify/notify.h>

#include "shell/gtk/autostart.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/opener.h"
#include "shell/gtk/shell_impl.h"
#include "util/log.h"

namespace kivo {
namespace {

Monitor physical(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                 static_cast<double>(scale)};
}

// The launch-at-sign-in entry starts the program minimized.
constexpr const char* kAutostartArgument = "--minimized";

// How long the file manager may take to answer a request to show an item.
constexpr int kShowItemsTimeoutMs = 5000;

// Opens the folder that holds `path` (the file manager's fallback: the item is not selected).
Status open_parent_folder(const std::filesystem::path& path) {
  return start_opener(path.parent_path().string(), "the file manager", kOpenerWatch, {});
}

void on_show_items_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  const Status opened = open_parent_folder(*path);
  if (!opened) log_error("shell", "could not reveal a path", opened.error());
}

// A file manager on the session bus (the FileManager1 interface) shows the item selected; without one, the
// folder that holds it is opened. The bus is used only when the session names one, so no bus is ever
// started for this, and the file manager's answer arrives on the main loop, which never waits for it.
Status reveal_in_file_manager(const std::filesystem::path& path) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  GDBusConnection* bus = nullptr;
  if (address != nullptr && *address != '\0') bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  gchar* uri = bus != nullptr ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr;
  if (uri == nullptr) {
    if (bus != nullptr) g_object_unref(bus);
    return open_parent_folder(path);
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_show_items_reply,
                         new std::string(path.string()));
  g_free(uri);
  g_object_unref(bus);
  return {};
}

}  // namespace

std::optional<Monitor> GtkShell::primary_monitor() {
  return on_main(*impl_->main, [&]() -> std::optional<Monitor> {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (monitor == nullptr) return std::nullopt;
    return physical(monitor);
  });
}

std::optional<Monitor> GtkShell::monitor_of_window(std::string_view label) {
  return on_main(*impl_->main, [&]() -> std::optional<Monitor> {
    AppWindow* window = impl_->find(label);
    if (window == nullptr) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
    GdkMonitor* monitor = nullptr;
    if (gdk_window != nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(window->gtk_window(), &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) return std::nullopt;
    return physical(monitor);
  });
}

std::vector<Monitor> GtkShell::monitors() {
  return on_main(*impl_->main, [&] {
    std::vector<Monitor> result;
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
      result.push_back(physical(gdk_display_get_monitor(display, i)));
    return result;
  });
}

std::optional<PhysicalPoint> GtkShell::cursor_position() {
  return on_main(*impl_->main, [&]() -> std::optional<PhysicalPoint> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPoint{x * scale, y * scale};
  });
}

Status GtkShell::set_app_theme(AppTheme theme) {
  return on_main(*impl_->main, [&]() -> Status {
    const gboolean dark = theme == AppTheme::dark    ? TRUE
                          : theme == AppTheme::light ? FALSE
                                                     : impl_->system_prefers_dark;
    // Setting it restyles every window, even to the value it has: only a change is set.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    return {};
  });
}

Status GtkShell::set_launch_at_login(bool enabled) {
  if (!enabled) return remove_autostart(impl_->context.product_name);
  KIVO_TRY(auto entry, running_executable_entry(impl_->context.product_name, {kAutostartArgument}));
  return write_autostart(entry);
}

Result<bool> GtkShell::launch_at_login_enabled() {
  return autostart_enabled(impl_->context.product_name);
}

Status GtkShell::open_url(std::string_view url, std::function<void(Status)> ended) {
  // The opener's end is watched on the main loop.
  return on_main(*impl_->main,
                 [&] { return impl_->open_url_in_browser(std::string(url), std::move(ended)); });
}

Status GtkShell::Impl::open_url_in_browser(const std::string& url, std::function<void(Status)> ended) {
  if (options.url_opener) {
    KIVO_TRY_STATUS(options.url_opener(url));
    if (ended) ended(Status());
    return {};
  }
  if (url.empty() || url.front() == '-') return make_error("cannot open the address {}", url);
  return start_opener(url, "the browser", kOpenerWatch, std::move(ended));
}

Status GtkShell::reveal_path(std::string_view path_text) {
  const std::filesystem::path path(path_text);
  if (!path.is_absolute()) return make_error("cannot reveal {}: not an absolute path", path_text);
  // The file manager's answer is delivered to the main loop's context, so the call is made there.
  return on_main(*impl_->main, [&] { return reveal_in_file_manager(path); });
}

Status GtkShell::notify(std::string_view title, std::string_view body) {
  static std::once_flag initialised;
  const std::string name = impl_->context.product_name;
  std::call_once(initialised, [&] { notify_init(name.c_str()); });
  // Shown from a thread of its own: without a notification service the bus call can take a while, and a
  // missing service is not an error of the caller's.
  std::thread([title = std::string(title), body = std::string(body)] {
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      static std::once_flag reported;
      std::call_once(reported, [&] {
        log_line("shell",
                 std::string("notifications are not shown: ") + (error != nullptr ? error->message : "?"));
      });
      g_clear_error(&error);
    }
    g_object_unref(notification);
  }).detach();
  return {};
}

void GtkShell::pick_folder(std::string_view title, std::function<void(std::optional<std::string>)> done) {
  impl_->main->post([impl = impl_.get(), title = std::string(title), done = std::move(done)]() mutable {
    AppWindow* main_window = impl->find("main");
    GtkWindow* parent =
        main_window != nullptr && main_window->visible() ? main_window->gtk_window() : nullptr;
    choose_paths(parent, ChooserOptions{.title = title, .directory = true},
                 [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                   if (!done) return;
                   done(paths ? std::optional<std::string>(paths->front()) : std::nullopt);
                 });
  });
}

}  // namespace kivo
