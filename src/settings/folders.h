// The folders the agent works in: its output folder, its hidden work folder and the folders it may touch.
#pragma once

#include <filesystem>
#include <vector>

#include "settings/config.h"

namespace kivo {

// The roots of the file systems that exist now: "/" on this platform (possibly empty).
std::vector<std::filesystem::path> existing_drive_roots();

// The agent's output folder: `default_output_dir` as written when set (even empty), else
// "<home>/kivo", or the relative path "kivo" when the home folder is unknown. Creates nothing.
std::filesystem::path default_output_dir(const AgentConfig& agent);
std::filesystem::path default_output_dir(const AppConfig& config);

// The agent's hidden work folder, holding "scratchpad" and "backups": "<home>/.kivo", or the output
// folder joined with ".kivo" when the home folder is unknown. Creates nothing.
std::filesystem::path hidden_work_dir(const AgentConfig& agent);
std::filesystem::path hidden_work_dir(const AppConfig& config);

// The folders a run may touch: every drive root when the file system is unrestricted (and a root
// exists); otherwise `allowed_roots` (or the home folder alone when that list is empty), followed by
// the output folder unless it already lies under one of them. Possibly empty.
std::vector<std::filesystem::path> effective_allowed_roots(const AgentConfig& agent);

// True when `path` equals `base` or lies under it, comparing whole path components.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace kivo
