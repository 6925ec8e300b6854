// The settings file "config.json" in the application configuration folder.
//
// Writes are atomic (a temporary file renamed over the old one). The file holds the browser pairing token,
// so it and its folder are owner-only (0600 in 0700), whatever the umask or an older file's bits. A file that
// cannot be read or parsed is renamed aside ("config.json.bad-<time>") before the defaults replace it in
// memory, so nothing the user wrote is ever lost; if it cannot be moved, later saves refuse to overwrite it.
#pragma once

#include <filesystem>

#include "settings/config.h"
#include "util/error.h"

namespace kivo {

// The path of "config.json"; creates the configuration folder on the way (owner-only). Fails with
// "cannot resolve app config dir" (cause "unknown path") or the operating system's text.
Result<std::filesystem::path> config_file_path();

// The settings from "config.json": the defaults when the file does not exist (silently), or, with the
// line "[config] falling back to defaults: {}", when it cannot be read or parsed. Never fails.
AppConfig load_config();

// Writes the whole record in its pretty form, then creates the agent's output folder (ignoring errors).
Status save_config(const AppConfig& config);

}  // namespace kivo
