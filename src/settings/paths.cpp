/*
 * The three application folders share one lookup that tries an XDG variable, then a home-relative
 * fallback, and reads the environment again on each call.
 */
#include "settings/paths.h"

#include <cstdlib>

#include "util/utf8.h"

namespace kivo {
namespace {

// An environment variable that holds an absolute path.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty, non-UTF-8 and relative values are treated alike, so XDG_CACHE_HOME=cache falls
  // back to the home folder.
  if (value == nullptr || *value == '\0' || !utf8_valid(value)) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<std::filesystem::path> app_dir(const char* xdg_variable, const char* home_relative) {
  // The XDG value wins, so HOME may be unknown as long as it is usable.
  if (auto base = absolute_env_path(xdg_variable)) return *base / kBundleIdentifier;
  if (auto home = home_dir()) return *home / home_relative / kBundleIdentifier;
  return Error("unknown path");
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  return absolute_env_path("HOME");
}

Result<std::filesystem::path> app_config_dir() {
  return app_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> app_data_dir() {
  return app_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> app_cache_dir() {
  return app_dir("XDG_CACHE_HOME", ".cache");
}

}  // namespace kivo
