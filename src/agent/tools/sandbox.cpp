#include "agent/tools/sandbox.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/posix_fs.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// How many links in the missing part of one path are followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

// The system's resolution of an existing absolute path: "." and ".." folded first, then every link
// resolved. Fails for a relative or missing path.
Result<fs::path> canonicalize(const fs::path& path) {
  if (!path.is_absolute()) return Error("path is not absolute");
  return platform::real_path(path.lexically_normal());
}

// The names of a path: "/" separates them, empty names and "." are skipped.
std::vector<std::string> path_names(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

Result<fs::path> normalize_path(const fs::path& path, int& hops) {
  if (auto canonical = canonicalize(path); canonical.ok()) return canonical;

  std::vector<std::string> names = path_names(path.native());
  if (names.empty()) return Error("path has no parent");
  const std::string last = names.back();
  if (last == "..") return Error("path has no file name");
  names.pop_back();
  std::string parent_text = path.native().starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) parent_text += '/';
    parent_text += names[i];
  }
  if (parent_text.empty()) return Error("path has no parent");
  KIVO_TRY(const fs::path parent, normalize_path(fs::path(parent_text), hops));
  fs::path candidate = parent / last;

  // The name exists but could not be resolved: a dangling link (or a loop). Follow it, so the result
  // names where creating this path would really land, not the link that points there.
  const auto status = platform::link_status(candidate);
  if (status.ok() && status->kind == platform::FileKind::symlink) {
    if (++hops > kMaxLinkHops) return Error(std::system_category().message(ELOOP));
    KIVO_TRY(const fs::path target, platform::read_link(candidate));
    return normalize_path(target.is_absolute() ? target : parent / target, hops);
  }
  return candidate;
}

// True when `root`'s names are the first names of `path`.
bool contains(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || r->native() != p->native()) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> normalize_path(const fs::path& path) {
  int hops = 0;
  return normalize_path(path, hops);
}

Result<fs::path> ensure_in_allowed_roots(std::string_view path_text, const AllowedRoots& roots) {
  if (!path_text.starts_with('/')) return make_error("path must be absolute: {}", path_text);
  KIVO_TRY(fs::path resolved, normalize_path(fs::path(std::string(path_text))));
  for (const fs::path& root : roots) {
    const auto canonical_root = canonicalize(root);
    if (!canonical_root.ok()) continue;
    if (contains(*canonical_root, resolved)) return resolved;
  }
  return make_error("path {} is outside the allowed roots", display_path(resolved));
}

std::string display_path(const fs::path& path) {
  return utf8_sanitize(path.native());
}

}  // namespace kivo
