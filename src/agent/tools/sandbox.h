// The folder sandbox: every path a file or shell tool receives is resolved to its canonical form and must
// lie inside one of the run's allowed roots before anything touches the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kivo {

using AllowedRoots = std::vector<std::filesystem::path>;

// The absolute, link-free form of an absolute path. An existing path is resolved by the system; for a
// missing one the longest existing ancestor is resolved and the missing names are appended as written.
// A link among those names (a dangling link, or one whose target is missing) is followed as the system
// would follow it when creating the path, so the result names the place a write would really reach.
Result<std::filesystem::path> normalize_path(const std::filesystem::path& path);

// `path_text` resolved with normalize_path, when it is absolute and the result lies inside one of `roots`
// (compared name by name against each root's own canonical form; roots that cannot be resolved are skipped)
// and outside kivo's own configuration and data folders, whatever the roots. A path too long for the
// system is refused at once with the system's text.
Result<std::filesystem::path> ensure_in_allowed_roots(std::string_view path_text, const AllowedRoots& roots);

// The refusal of ensure_in_allowed_roots for an absolute path inside kivo's own configuration or data
// folder (links resolved); success for any other path.
Status refuse_own_folders(const std::filesystem::path& path);

// kivo's own configuration and data folders (settings with the backend address, the token file,
// recordings), resolved like any path; never reachable through the tools, whatever the roots.
std::vector<std::filesystem::path> own_folders();

// True when `folder`'s names are the first names of `path` (both resolved): the folder itself or inside it.
bool path_contains(const std::filesystem::path& folder, const std::filesystem::path& path);

// A path as text for results and messages: its bytes, with anything that is not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace kivo
