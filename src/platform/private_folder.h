// kivo's own folders that hold secrets (the settings with the pairing token, the token file): readable,
// writable and searchable by their owner alone.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace kivo {

// Creates `folder` (its missing parents as usual) owner-only (0700), and takes the group's and others'
// bits away from a folder that exists already. Fails with the operating system's text.
Status ensure_private_folder(const std::filesystem::path& folder);

// Takes the group's and others' bits away from the file at `path` when it has any (a missing file is
// fine). Fails with the operating system's text.
Status make_owner_only(const std::filesystem::path& path);

}  // namespace kivo
