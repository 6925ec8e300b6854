// Where kivo keeps its files: the user's home folder and the application's configuration, data and cache
// folders (the XDG base folders joined with the bundle identifier).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kBundleIdentifier = "com.vandrel.kivo";

// $HOME, or nothing when it is unset, empty or not an absolute path.
std::optional<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME/com.vandrel.kivo (when XDG_CONFIG_HOME is an absolute path), else
// ~/.config/com.vandrel.kivo. Fails with "unknown path" when neither can be determined. Creates nothing.
Result<std::filesystem::path> app_config_dir();

// $XDG_DATA_HOME/com.vandrel.kivo, else ~/.local/share/com.vandrel.kivo; "unknown path" as above.
Result<std::filesystem::path> app_data_dir();

// $XDG_CACHE_HOME/com.vandrel.kivo, else ~/.cache/com.vandrel.kivo; "unknown path" as above.
Result<std::filesystem::path> app_cache_dir();

}  // namespace kivo
