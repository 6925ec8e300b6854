// The application manifest: the program's fixed description of itself (identity, windows, security
// settings, capability grant, updater configuration, embedded assets, default window icon), built once at
// start-up and handed to the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo_build_settings.h"
#include "manifest/asset_table.h"
#include "manifest/capability.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "util/json.h"

namespace kivo {

// One window of the manifest. Sizes are logical pixels. Every window starts hidden.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url = "index.html";  // the page it loads, from the asset table
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focus = true;  // takes the keyboard focus when shown
  bool visible_on_all_workspaces = false;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

// An 8-bit RGBA image, rows from the top.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string identifier;  // bundle identifier; also names the per-user settings folder
  PackageInfo package;
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // the web build folder, relative to the manifest
  std::vector<std::string> bundle_icons;
  std::vector<WindowDefinition> windows;
  // The content security policy served with every page of the application's own origin.
  std::string content_security_policy;
  CapabilityGrant grant;
  OrderedJson plugins;  // plugin configuration by plugin name ("updater")
  const AssetTable* assets = nullptr;
  WindowIcon default_icon;
};

// The application's identity.
inline constexpr const char* kProductName = "kivo";
inline constexpr const char* kAppVersion = "1.0.0";
// The bundle identifier (kBundleIdentifier, app/paths.h) and the deployment's backend base URL
// (kDefaultBackendUrl, app/config.h), which is also the base of the update endpoint, are the settings'.
// The updater's public key: the base64 encoding of a minisign public key file, a deployment value set by
// the build setting KIVO_UPDATER_PUBKEY (cmake/update.cmake).
inline constexpr const char* kUpdaterPublicKey = KIVO_UPDATER_PUBKEY;
// The path and query of the update endpoint, after the backend base URL.
inline constexpr const char* kUpdateEndpointPath =
    "/version/latest?target={{target}}&arch={{arch}}&current_version={{current_version}}";

// The policy: the application's own origin, `data:` images, and inline styles (which load nothing).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

// The complete manifest, with the embedded assets.
AppContext build_app_context();
// Forwards to build_app_context.
AppContext generate_context();

// The three windows of the application: "main", "popover", "orb".
std::vector<WindowDefinition> manifest_windows();

}  // namespace kivo
