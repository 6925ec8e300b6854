/*
 * Deletes leftover installers by name alone, in one pass over each folder without descending; a
 * failed removal is ignored and the pass goes on.
 */
#include "update/installer_cleanup.h"

#include <system_error>

#include "platform/private_file.h"
#include "update/install.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Both must keep matching the file prefix built in install_update, for instance
// "kivo-1.2.0-installer-".
constexpr std::string_view kInstallerPrefix = "kivo-";
constexpr std::string_view kInstallerMark = "-installer";

}  // namespace

void cleanup_old_installers(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(ec)) {
    if (ec) return;
    const std::string name = entries->path().filename().string();
    if (!utf8_valid(name) || !name.starts_with(kInstallerPrefix) ||
        name.find(kInstallerMark) == std::string::npos)
      continue;
    // Removes a file or a link; a folder is no installer and stays.
    std::error_code kind_error;
    // is_directory follows links, so the second test lets a link to a folder be removed; remove
    // then deletes the link, not its target.
    if (entries->is_directory(kind_error) && !entries->is_symlink(kind_error)) continue;
    std::error_code remove_error;
    std::filesystem::remove(entries->path(), remove_error);
  }
}

void cleanup_old_installers() {
  cleanup_old_installers(platform::temporary_folder());
  if (const auto folder = installer_folder()) cleanup_old_installers(*folder);
}

}  // namespace kivo
