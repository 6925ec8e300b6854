// The notification-area icon with its menu (a StatusNotifier item through libayatana-appindicator). With no
// tray host on the desktop the icon simply does not appear; that is not an error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkWidget GtkWidget;

namespace kivo {

class Tray {
 public:
  Tray() = default;
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Main thread. `on_item` runs on the main thread with the chosen item's id.
  Status create(const std::string& id, const std::string& tooltip, const std::vector<TrayItem>& items,
                std::function<void(const std::string&)> on_item, const WindowIcon& icon);

 private:
  GDBusConnection* bus_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> on_item_;
  std::vector<std::string> item_ids_;
  std::string icon_dir_;
  std::string icon_file_;
};

}  // namespace kivo
