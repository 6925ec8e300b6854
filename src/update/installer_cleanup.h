// Removing installer files that earlier updates left in the temporary folder and in the installer folder.
#pragma once

#include <filesystem>

namespace kivo {

// Deletes every file directly in `folder` whose name begins with "kivo-" and contains "-installer" (both
// case-sensitive). Folders, subfolders, names that are not UTF-8 and every failure are left alone.
void cleanup_old_installers(const std::filesystem::path& folder);

// The same in the system's temporary folder and in the installer folder (installer_folder()).
void cleanup_old_installers();

}  // namespace kivo
