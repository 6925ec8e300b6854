#include "agent/tools/sensitive_places.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/tools/sandbox.h"
#include "settings/paths.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// In the home folder: what shells and X sessions run at login, keys and credentials, programs on PATH.
constexpr auto kHomePlaces = std::to_array<std::string_view>(
    {".bashrc",     ".bash_profile", ".bash_login", ".bash_logout",     ".profile",  ".zshrc",
     ".zshenv",     ".zprofile",     ".zlogin",     ".zlogout",         ".kshrc",    ".mkshrc",
     ".cshrc",      ".tcshrc",       ".login",      ".logout",          ".xprofile", ".xsession",
     ".xsessionrc", ".xinitrc",      ".xserverrc",  ".pam_environment", ".ssh",      ".gnupg",
     ".local/bin",  "bin",           ".gitconfig",  ".git-credentials", ".netrc"});

// In the configuration folder ($XDG_CONFIG_HOME, and ~/.config).
constexpr auto kConfigPlaces = std::to_array<std::string_view>(
    {"autostart", "systemd", "environment.d", "fish", "git", "plasma-workspace"});

// In the data folder ($XDG_DATA_HOME, and ~/.local/share): user services, keyrings, desktop launchers.
constexpr auto kDataPlaces = std::to_array<std::string_view>({"systemd", "keyrings", "applications"});

constexpr auto kSystemPlaces = std::to_array<std::string_view>({"/etc", "/var/spool/cron"});

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

std::vector<fs::path> sensitive_places() {
  std::vector<fs::path> places;
  for (std::string_view place : kSystemPlaces)
    places.emplace_back(place);
  std::vector<fs::path> config_bases;
  std::vector<fs::path> data_bases;
  if (const auto home = home_dir()) {
    for (std::string_view place : kHomePlaces)
      places.push_back(*home / place);
    config_bases.push_back(*home / ".config");
    data_bases.push_back(*home / ".local" / "share");
  }
  if (const auto config = absolute_env("XDG_CONFIG_HOME")) config_bases.push_back(*config);
  if (const auto data = absolute_env("XDG_DATA_HOME")) data_bases.push_back(*data);
  for (const fs::path& base : config_bases) {
    for (std::string_view place : kConfigPlaces)
      places.push_back(base / place);
  }
  for (const fs::path& base : data_bases) {
    for (std::string_view place : kDataPlaces)
      places.push_back(base / place);
  }
  // A program put in a folder of PATH runs in place of the one a command names.
  if (const char* path = std::getenv("PATH")) {
    const std::string_view folders(path);
    std::size_t start = 0;
    while (start <= folders.size()) {
      std::size_t end = folders.find(':', start);
      if (end == std::string_view::npos) end = folders.size();
      const std::string_view folder = folders.substr(start, end - start);
      if (folder.starts_with('/')) places.emplace_back(folder);
      start = end + 1;
    }
  }
  return places;
}

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// A repository's settings (which name programs git runs even for reading commands: a diff driver, a
// file-system monitor) and its hooks: in a ".git" folder, the ".git" file that names another folder as the
// repository, and the same files of a bare repository (a folder holding HEAD, where git also looks).
bool in_git_settings(const fs::path& path) {
  if (path.filename() == ".git") return true;
  fs::path folder;
  bool after_git = false;
  for (const auto& name : path) {
    if (name == "config" || name == "hooks" || name == "HEAD" || name == "commondir") {
      if (after_git) return true;
      if (!folder.empty() && (present(folder / "HEAD") || (name == "HEAD" && present(folder / "config"))))
        return true;
    }
    after_git = name == ".git";
    folder /= name;
  }
  return false;
}

}  // namespace

bool in_sensitive_place(const fs::path& path) {
  if (in_git_settings(path)) return true;
  const auto places = sensitive_places();
  return std::any_of(places.begin(), places.end(), [&](const fs::path& place) {
    const auto resolved = normalize_path(place);
    // A folder moved to where one of them (or a folder above it) belongs brings its contents there.
    return resolved.ok() && (path_contains(*resolved, path) || path_contains(path, *resolved));
  });
}

}  // namespace kivo
