/*
 * Works out which folders the agent may use and where its output goes, from the agent settings and
 * the home folder. `effective_allowed_roots` builds on the others: it starts from the drive root,
 * the listed folders or home, then uses `path_starts_with` to see whether the output folder needs
 * adding. Paths are compared as written; links and ".." are not resolved.
 */
#include "settings/folders.h"

#include <algorithm>
#include <system_error>

#include "settings/paths.h"

namespace kivo {
namespace {

// The components of a path as they are compared: repeated separators, "." and a trailing separator
// make no difference.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    // A leading "." is kept, so "./a" and "a" differ, while "/a/./b/" and "/a/b" give the same
    // parts.
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::vector<std::filesystem::path> existing_drive_roots() {
  std::error_code ec;
  if (std::filesystem::exists("/", ec)) return {"/"};
  return {};
}

// A set folder wins even when it is ""; with neither a setting nor a home folder the result is
// relative to the working folder.
std::filesystem::path default_output_dir(const AgentConfig& agent) {
  if (agent.default_output_dir) return *agent.default_output_dir;
  if (auto home = home_dir()) return *home / "kivo";
  return "kivo";
}

std::filesystem::path default_output_dir(const AppConfig& config) {
  return default_output_dir(config.agent);
}

std::filesystem::path hidden_work_dir(const AgentConfig& agent) {
  if (auto home = home_dir()) return *home / ".kivo";
  return default_output_dir(agent) / ".kivo";
}

std::filesystem::path hidden_work_dir(const AppConfig& config) {
  return hidden_work_dir(config.agent);
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  const auto p = components(path);
  const auto b = components(base);
  // Whole components are compared, so "/a/bc" is not under "/a/b". The size test comes first
  // because `std::equal` would otherwise read past the end of a shorter `p`.
  return b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin());
}

std::vector<std::filesystem::path> effective_allowed_roots(const AgentConfig& agent) {
  if (agent.unrestricted_filesystem) {
    auto roots = existing_drive_roots();
    // When no drive root is found, the code falls through to the restricted list instead of
    // returning an empty one.
    if (!roots.empty()) return roots;
  }
  std::vector<std::filesystem::path> roots;
  // Listed folders replace home; they are not added to it.
  if (!agent.allowed_roots.empty()) {
    roots.assign(agent.allowed_roots.begin(), agent.allowed_roots.end());
  } else if (auto home = home_dir()) {
    roots.push_back(*home);
  }
  const auto output = default_output_dir(agent);
  const bool covered = std::any_of(roots.begin(), roots.end(),
                                   [&](const auto& root) { return path_starts_with(output, root); });
  // With home "/home/u", output "/home/u/kivo" is covered but "/srv/out" is appended. An empty
  // list covers nothing, so the result has at least one root.
  if (!covered) roots.push_back(output);
  return roots;
}

}  // namespace kivo
