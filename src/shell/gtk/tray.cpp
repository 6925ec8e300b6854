#include "shell/gtk/tray.h"

#include <unistd.h>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace kivo {
namespace {

struct ItemData {
  std::function<void(const std::string&)>* on_item;
  std::string id;
};

// Writes the icon as a PNG into a folder of its own.
Result<std::pair<std::string, std::string>> write_icon(const std::string& id, const WindowIcon& icon) {
  if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return make_error("the tray icon image is empty");
  }
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/kivo-tray-" + std::to_string(getpid());
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return make_error("cannot create {}", dir);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  const std::string file = dir + "/" + id + ".png";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    Error failure =
        make_error("cannot write the tray icon: {}", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return failure;
  }
  return std::pair{dir, file};
}

}  // namespace

Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (bus_ != nullptr) g_object_unref(bus_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!icon_file_.empty()) unlink(icon_file_.c_str());
  if (!icon_dir_.empty()) rmdir(icon_dir_.c_str());
}

Status Tray::create(const std::string& id, const std::string& tooltip, const std::vector<TrayItem>& items,
                    std::function<void(const std::string&)> on_item, const WindowIcon& icon) {
  if (indicator_ != nullptr) return make_error("the tray icon {} already exists", id);
  KIVO_TRY(auto written, write_icon(id, icon));
  icon_dir_ = written.first;
  icon_file_ = written.second;
  on_item_ = std::move(on_item);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    auto* data = new ItemData{&on_item_, item.id};
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          const auto* item_data = static_cast<ItemData*>(p);
          if (*item_data->on_item) (*item_data->on_item)(item_data->id);
        }),
        data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    gtk_widget_show(entry);
  }

  // The library asks for the session bus and watches for the tray host at once; when the host's name is
  // found before the bus connection has arrived, it never registers the icon. With the shared connection
  // open beforehand, the connection comes back on the next turn of the main loop, ahead of the name.
  if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The icon is named by its file (an icon theme path trips the library's fallback tray icon).
  indicator_ = app_indicator_new(id.c_str(), icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return make_error("cannot create the tray icon {}", id);
  app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace kivo
