#include "agent/tools/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/posix_fs.h"
#include "settings/paths.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// How many links in the missing part of one path are followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

Error system_error_text(int error_number) {
  return Error(std::system_category().message(error_number));
}

// The system's resolution of an existing absolute path: "." and ".." folded first, then every link
// resolved. Fails for a relative or missing path.
Result<fs::path> canonicalize(const fs::path& path) {
  if (!path.is_absolute()) return Error("path is not absolute");
  return platform::real_path(path.lexically_normal());
}

// The names of a path: "/" separates them, empty names and "." are skipped.
std::vector<std::string_view> path_names(std::string_view text) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// "/" followed by the first `count` names.
fs::path leading_names(const std::vector<std::string_view>& names, std::size_t count) {
  std::string text = "/";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += names[i];
  }
  return fs::path(std::move(text));
}

Result<fs::path> normalize_path(const fs::path& path, int& hops);

// `base/name`, where `base` is resolved: a name that is a link (dangling, or a loop, since the whole path
// did not resolve) is followed, so the result names where creating this path would really land, not the
// link that points there.
Result<fs::path> append_name(const fs::path& base, std::string_view name, int& hops) {
  fs::path candidate = base / name;
  const auto status = platform::link_status(candidate);
  if (status.ok() && status->kind == platform::FileKind::symlink) {
    if (++hops > kMaxLinkHops) return system_error_text(ELOOP);
    KIVO_TRY(const fs::path target, platform::read_link(candidate));
    return normalize_path(target.is_absolute() ? target : base / target, hops);
  }
  return candidate;
}

// The longest existing ancestor, resolved, with the missing names appended as written. The ancestor is
// found by bisection over the names after the last ".." (for those, a longer path can only exist when
// the shorter one does), so the work grows with the length of the path, not with its square.
Result<fs::path> normalize_path(const fs::path& path, int& hops) {
  const std::string& text = path.native();
  // A path the system would refuse for its length is refused at once, whatever its depth.
  KIVO_TRY_STATUS(platform::check_path_length(text));
  const std::vector<std::string_view> names = path_names(text);
  if (auto canonical = canonicalize(path); canonical.ok()) return canonical;
  if (names.empty()) return Error("path has no parent");

  // Names before `first` may fold away with a ".."; from `first` on they only go deeper.
  std::size_t first = names.size();
  while (first > 0 && names[first - 1] != "..")
    --first;
  if (first == names.size()) return Error("path has no file name");  // ends in ".."

  auto base = canonicalize(leading_names(names, first));
  if (!base.ok()) return Error(first == 0 ? "path has no parent" : "path has no file name");
  std::size_t found = first;           // leading_names(found) exists: its form is `base`
  std::size_t missing = names.size();  // leading_names(missing) does not
  while (missing - found > 1) {
    const std::size_t middle = found + (missing - found) / 2;
    if (auto resolved = canonicalize(leading_names(names, middle)); resolved.ok()) {
      found = middle;
      base = std::move(resolved);
    } else {
      missing = middle;
    }
  }

  KIVO_TRY(fs::path result, append_name(*base, names[found], hops));
  // Below a name that does not exist nothing exists either: the rest is appended as written. Only while
  // the path so far exists can the next name be a link to follow.
  bool exists = platform::link_status(result).ok();
  for (std::size_t i = found + 1; i < names.size(); ++i) {
    if (exists) {
      KIVO_TRY(result, append_name(result, names[i], hops));
      exists = platform::link_status(result).ok();
    } else {
      result /= names[i];
    }
  }
  KIVO_TRY_STATUS(platform::check_path_length(result.native()));
  return result;
}

// True when `root`'s names are the first names of `path`.
bool contains(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || r->native() != p->native()) return false;
  }
  return true;
}

bool in_own_folders(const fs::path& resolved) {
  const auto folders = own_folders();
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return path_contains(folder, resolved); });
}

}  // namespace

std::vector<fs::path> own_folders() {
  std::vector<fs::path> folders;
  for (const auto& folder : {app_config_dir(), app_data_dir()}) {
    if (!folder.ok()) continue;
    if (auto canonical = kivo::normalize_path(*folder); canonical.ok())
      folders.push_back(std::move(*canonical));
  }
  return folders;
}

bool path_contains(const fs::path& folder, const fs::path& path) {
  return contains(folder, path);
}

Result<fs::path> normalize_path(const fs::path& path) {
  int hops = 0;
  return normalize_path(path, hops);
}

Result<fs::path> ensure_in_allowed_roots(std::string_view path_text, const AllowedRoots& roots) {
  if (!path_text.starts_with('/')) return make_error("path must be absolute: {}", path_text);
  KIVO_TRY(fs::path resolved, normalize_path(fs::path(std::string(path_text))));
  if (!in_own_folders(resolved)) {
    for (const fs::path& root : roots) {
      const auto canonical_root = canonicalize(root);
      if (!canonical_root.ok()) continue;
      if (contains(*canonical_root, resolved)) return resolved;
    }
  }
  return make_error("path {} is outside the allowed roots", display_path(resolved));
}

Status refuse_own_folders(const fs::path& path) {
  const auto resolved = normalize_path(path);
  if (resolved.ok() && in_own_folders(*resolved)) {
    return make_error("path {} is outside the allowed roots", display_path(*resolved));
  }
  return {};
}

std::string display_path(const fs::path& path) {
  return utf8_sanitize(path.native());
}

}  // namespace kivo
