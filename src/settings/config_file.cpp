#include "settings/config_file.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/private_folder.h"
#include "settings/folders.h"
#include "settings/paths.h"
#include "util/log.h"
#include "util/time.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Files that could be neither read nor moved aside: saves leave them alone.
std::mutex g_kept_mutex;
std::set<std::filesystem::path> g_kept_files;

void keep_file(const std::filesystem::path& path) {
  std::lock_guard lock(g_kept_mutex);
  g_kept_files.insert(path);
}

bool is_kept(const std::filesystem::path& path) {
  {
    std::lock_guard lock(g_kept_mutex);
    if (g_kept_files.count(path) == 0) return false;
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return ec || std::filesystem::exists(status);
}

Error os_error(const std::error_code& ec) {
  return Error(os_error_text(ec.value()));
}

// Moves a file that failed to load to "<name>.bad-<local time>" (with a counter if that exists).
bool set_aside(const std::filesystem::path& path) {
  const std::string stamp = format_local_time("%Y%m%d-%H%M%S");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path target = path;
    target += attempt == 0 ? fmt::format(".bad-{}", stamp) : fmt::format(".bad-{}-{}", stamp, attempt);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    std::filesystem::rename(path, target, ec);
    return !ec;
  }
  return false;
}

// The file's text, or the reason it cannot be used.
Result<AppConfig> read_config(const std::filesystem::path& path) {
  KIVO_TRY(const std::string text, read_whole_file(path));
  if (!utf8_valid(text)) return Error("stream did not contain valid UTF-8");
  return app_config_from_text(text);
}

}  // namespace

Result<std::filesystem::path> config_file_path() {
  auto folder = app_config_dir();
  if (!folder) return std::move(folder).error().wrap("cannot resolve app config dir");
  // The file holds the browser pairing token: its folder and itself are its owner's alone.
  KIVO_TRY_STATUS(ensure_private_folder(*folder));
  return *folder / "config.json";
}

AppConfig load_config() {
  auto path = config_file_path();
  if (!path) {
    log_error("config", "falling back to defaults", path.error());
    return app_config_default();
  }

  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (ec == std::errc::no_such_file_or_directory) return app_config_default();

  // A file that an earlier version left readable by others is made private before anything else.
  if (!ec) (void)make_owner_only(*path);
  auto config = ec ? Result<AppConfig>(os_error(ec)) : read_config(*path);
  if (config) return std::move(config).value();

  // The file exists but cannot be used: keep it, under another name when possible.
  if (!set_aside(*path)) keep_file(*path);
  log_error("config", "falling back to defaults", config.error());
  return app_config_default();
}

Status save_config(const AppConfig& config) {
  KIVO_TRY(const auto path, config_file_path());
  if (is_kept(path)) {
    return make_error("{} could not be read when kivo started and is left unchanged", path.string());
  }
  KIVO_TRY_STATUS(write_file_atomic(path, app_config_to_pretty_text(config), 0600, FileMode::exactly));

  std::error_code ignored;
  std::filesystem::create_directories(default_output_dir(config), ignored);
  return {};
}

}  // namespace kivo
