/*
 * Carries out the file tools on paths that were first checked against the allowed roots. Each tool
 * resolves its path arguments before it touches the disk, and from then on uses the resolved path,
 * not the text of the call. Reads, writes, moves, copies and deletions open the folder holding the
 * path and act on the last name through that open folder; listing and folder creation open the
 * path itself. Success becomes a JSON object, and a failure is usually wrapped in a message that
 * names the path.
 */
#include "agent/tools/file_tools.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/tool_args.h"
#include "platform/posix_fs.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using platform::Dir;
using platform::File;
using platform::FileKind;
using platform::OpenMode;

// Callers must use the path returned here: it is the one the sandbox approved, while the
// argument's text was only its spelling.
Result<fs::path> path_arg(const Json& args, std::string_view key, const AllowedRoots& roots) {
  KIVO_TRY(const std::string text, required_str_arg(args, key));
  return ensure_in_allowed_roots(text, roots);
}

// The last name of a resolved path; "/" has none.
Result<std::string> last_name(const fs::path& path) {
  std::string name = path.filename().native();
  // With no last name there is nothing to rename, replace or remove inside a parent, so "/" fails
  // with the system's own "busy" text.
  if (name.empty()) return Error(std::system_category().message(EBUSY));
  return name;
}

// Opens the folder that holds a resolved path, creating the missing folders above it when asked.
Result<std::pair<Dir, std::string>> open_parent(const fs::path& path, bool create_missing) {
  // The name is taken first, so a path without one fails before any missing folder is created.
  KIVO_TRY(std::string name, last_name(path));
  KIVO_TRY(Dir dir, Dir::open(path.parent_path(), create_missing));
  return std::pair<Dir, std::string>(std::move(dir), std::move(name));
}

Result<File> open_for_reading(const fs::path& path) {
  KIVO_TRY(auto parent, open_parent(path, false));
  return parent.first.open_file(parent.second, OpenMode::read);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The test subtracts instead of adding, since the sum itself could wrap: a limit of 2^64-1 plus
  // 3 would become 2, and almost nothing would be read.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// The length of the UTF-8 sequence that `lead` begins, or 0 when it begins none.
std::size_t sequence_length(unsigned char lead) {
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF, so
  // both give 0, as do ASCII and continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where to cut `bytes` at `limit`: when the limit falls inside a character whose remaining bytes were
// read too, the cut moves to the end of that character.
std::size_t cut_at_limit(std::string_view bytes, std::uint64_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  const auto cut = static_cast<std::size_t>(limit);
  const std::size_t tail = utf8_incomplete_tail(bytes.substr(0, cut));
  if (tail == 0) return cut;
  // For "abc€" (3 + 3 bytes) and a limit of 4, the tail is 1, the character starts at 3 and is 3
  // bytes long, so the cut moves from 4 to 6. If its remaining bytes are absent or invalid, the
  // cut stays at 4 and utf8_prefix_fallback deals with the partial character.
  const std::size_t start = cut - tail;
  const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[start]));
  if (start + length <= bytes.size() && utf8_valid(bytes.substr(start, length))) return start + length;
  return cut;
}

}  // namespace

bool compare_dir_entries(const DirListEntry& a, const DirListEntry& b) {
  // "dir" sorts before "file", so folders come first; names then compare by bytes, which puts "B"
  // before "a".
  if (a.type != b.type) return a.type < b.type;
  return a.name < b.name;
}

std::optional<std::string> utf8_prefix_fallback(std::string_view bytes) {
  if (utf8_valid(bytes)) return std::string(bytes);
  // Only an unfinished character at the very end is forgiven: "ab" followed by the first two bytes
  // of "€" gives "ab". A bad byte anywhere else gives nothing, which read_file reports as not
  // being text.
  const std::size_t tail = utf8_incomplete_tail(bytes);
  if (tail > 0 && utf8_valid(bytes.substr(0, bytes.size() - tail))) {
    return std::string(bytes.substr(0, bytes.size() - tail));
  }
  return std::nullopt;
}

Result<Json> list_dir(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, path_arg(args, "path", roots));
  auto dir = Dir::open(path);
  // Opening and starting the listing are folded into one status, so that both failures get the
  // same "cannot list" message.
  Status listing = dir.ok() ? dir->begin_listing() : Status(dir.error());
  if (!listing.ok())
    return Error(fmt::format("cannot list {}", display_path(path)), std::move(listing).error());

  std::vector<DirListEntry> entries;
  std::uint64_t total = 0;
  for (;;) {
    KIVO_TRY(auto entry, dir->next_entry());
    if (!entry) break;
    // Counting goes on after the cap is reached, so the total covers the whole folder. The entries
    // kept are the first ones the system returned, not the first in sorted order, because sorting
    // comes afterwards.
    ++total;
    if (entries.size() >= kListDirMaxEntries) continue;
    DirListEntry item;
    // Only the listed name is sanitized. The status lookup below needs the name's original bytes,
    // since an altered name may match no file.
    item.name = utf8_sanitize(entry->name);
    item.type = entry->kind == FileKind::directory ? "dir" : "file";
    if (entry->kind != FileKind::directory) {
      KIVO_TRY(const auto status, dir->entry_status(entry->name));
      item.size = status.size;
    }
    entries.push_back(std::move(item));
  }
  std::stable_sort(entries.begin(), entries.end(), compare_dir_entries);

  Json listed = Json::array();
  for (const DirListEntry& entry : entries) {
    listed.push_back(Json{{"name", entry.name}, {"size", entry.size}, {"type", entry.type}});
  }
  return Json{{"entries", std::move(listed)}, {"total", total}, {"truncated", total > kListDirMaxEntries}};
}

Result<Json> read_file(const Json& args, const AllowedRoots& roots, std::uint64_t max_read_bytes) {
  KIVO_TRY(const fs::path path, path_arg(args, "path", roots));
  const auto cannot_read = [&](Error cause) {
    return Error(fmt::format("cannot read {}", display_path(path)), std::move(cause));
  };
  auto file = open_for_reading(path);
  if (!file.ok()) return cannot_read(std::move(file).error());
  // The status comes from the open file, not from the path, so the size and the bytes belong to
  // the same file even if the path is replaced meanwhile.
  const auto status = file->status();
  if (!status.ok()) return cannot_read(status.error());

  // Never more than the limit plus what it takes to finish a character cut by the limit.
  std::string bytes;
  const auto read = file->read_up_to(bytes, saturating_add(max_read_bytes, 3));
  if (!read.ok()) return cannot_read(read.error());
  // Some files (those of /proc) report no size: what was read is then the best lower bound.
  const std::uint64_t size = std::max<std::uint64_t>(status->size, bytes.size());
  const std::size_t cut = cut_at_limit(bytes, max_read_bytes);

  auto content = utf8_prefix_fallback(std::string_view(bytes).substr(0, cut));
  if (!content) return make_error("{} is not a UTF-8 text file", display_path(path));
  // With a limit of 10, a plain ASCII file of 25 bytes has 13 read and 10 returned, and 25 > 10
  // marks it truncated; a file of exactly 10 bytes is not.
  return Json{{"content", std::move(*content)}, {"size", size}, {"truncated", size > cut}};
}

Result<Json> write_file(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, path_arg(args, "path", roots));
  KIVO_TRY(const std::string content, required_str_arg(args, "content"));
  // Missing parent folders are created here, after both arguments were checked, so a call without
  // content leaves no folders behind.
  KIVO_TRY(auto parent, open_parent(path, true));

  // The new text goes into a temporary file that replaces the old one only once it is whole on disk.
  const Status written =
      parent.first.replace_file(parent.second, [&](const File& file) { return file.write_all(content); });
  if (!written.ok())
    return Error(fmt::format("cannot write {}", display_path(path)), std::move(written).error());
  // This counts bytes, not characters: "é" in UTF-8 counts as 2.
  return Json{{"bytes", content.size()}, {"written", display_path(path)}};
}

Result<Json> create_dir(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, path_arg(args, "path", roots));
  // Opening with the create flag is what makes the folder and any missing ones above it; the
  // handle is not used further.
  auto dir = Dir::open(path, true);
  if (!dir.ok()) return Error(fmt::format("cannot create {}", display_path(path)), std::move(dir).error());
  return Json{{"created", display_path(path)}};
}

Result<Json> move_path(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path source, path_arg(args, "source", roots));
  KIVO_TRY(const fs::path destination, path_arg(args, "destination", roots));
  // The source is checked before the destination's parents are created, so a mistyped source does
  // not leave new folders behind.
  if (!platform::file_status(source).ok())
    return make_error("source {} does not exist", display_path(source));
  KIVO_TRY(auto to, open_parent(destination, true));

  // The lambda catches the early returns of KIVO_TRY, so failing to open the source's folder and
  // failing to rename both get the "cannot move" message.
  Status moved = [&]() -> Status {
    KIVO_TRY(auto from, open_parent(source, false));
    return from.first.rename(from.second, to.first, to.second);
  }();
  if (!moved.ok()) {
    return Error(fmt::format("cannot move {} to {}", display_path(source), display_path(destination)),
                 std::move(moved).error());
  }
  return Json{{"moved", display_path(source)}, {"to", display_path(destination)}};
}

Result<Json> copy_path(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path source, path_arg(args, "source", roots));
  KIVO_TRY(const fs::path destination, path_arg(args, "destination", roots));
  // Folders are turned away before anything is created for the destination. A status that fails is
  // let through, and opening the source then reports the cause.
  if (const auto status = platform::file_status(source); status.ok() && status->kind == FileKind::directory) {
    return Error("copy_path only copies files; copy directory contents individually");
  }
  KIVO_TRY(auto to, open_parent(destination, true));

  Result<std::uint64_t> copied = [&]() -> Result<std::uint64_t> {
    KIVO_TRY(const File from, open_for_reading(source));
    // This status serves twice: to recognise the destination as the same file, and to give the
    // copy its permissions.
    KIVO_TRY(const auto from_status, from.status());
    // Copying a file onto itself (or onto a hard link of it) would change nothing worth the risk.
    if (const auto to_status = to.first.entry_status(to.second);
        to_status.ok() && to_status->device == from_status.device && to_status->inode == from_status.inode) {
      // Device and inode are compared together because inode numbers repeat across devices. A
      // destination whose status cannot be read, such as one that does not exist yet, skips this
      // check.
      return Error("source and destination are the same file");
    }
    std::uint64_t bytes = 0;
    // The byte count leaves the callback through the captured variable, as replace_file hands back
    // only a status. The mask keeps the read, write and execute bits and drops setuid, setgid and
    // sticky: 04755 becomes 0755.
    KIVO_TRY_STATUS(to.first.replace_file(
        to.second,
        [&](const File& file) -> Status {
          KIVO_TRY(bytes, file.copy_from(from));
          return {};
        },
        from_status.permissions & 0777));
    return bytes;
  }();
  if (!copied.ok()) {
    return Error(fmt::format("cannot copy {} to {}", display_path(source), display_path(destination)),
                 std::move(copied).error());
  }
  return Json{{"bytes", *copied}, {"copied", display_path(source)}, {"to", display_path(destination)}};
}

Result<Json> delete_path(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, path_arg(args, "path", roots));
  // Deleting a whole tree takes an explicit JSON true; a missing flag or the text "true" counts as
  // false.
  const bool recursive = args.is_object() && args.contains("recursive") && args["recursive"] == true;
  const auto status = platform::file_status(path);
  if (!status.ok()) return make_error("{} does not exist", display_path(path));

  if (status->kind == FileKind::directory && !recursive) {
    // Without the flag only remove_empty_dir is tried, so a folder's contents are never removed by
    // this branch. Its error is replaced by a text telling the caller how to go on.
    Status removed = [&]() -> Status {
      KIVO_TRY(auto parent, open_parent(path, false));
      return parent.first.remove_empty_dir(parent.second);
    }();
    if (!removed.ok()) return Error("directory not empty — pass recursive: true");
  } else {
    KIVO_TRY(auto parent, open_parent(path, false));
    // The flag matters only for folders: a file is removed the same way with or without it.
    if (status->kind == FileKind::directory) {
      KIVO_TRY_STATUS(parent.first.remove_tree(parent.second));
    } else {
      KIVO_TRY_STATUS(parent.first.remove_file(parent.second));
    }
  }
  return Json{{"deleted", display_path(path)}};
}

Result<Json> file_info(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, path_arg(args, "path", roots));
  auto status = platform::file_status(path);
  if (!status.ok())
    return Error(fmt::format("cannot stat {}", display_path(path)), std::move(status).error());
  // A time before 1970 is negative and is given as null. Unlike list_dir, which asks no status for
  // folders, this reports the size the system gives for a folder too.
  return Json{
      {"modified_epoch_secs", status->modified_secs >= 0 ? Json(status->modified_secs) : Json(nullptr)},
      {"path", display_path(path)},
      {"size", status->size},
      {"type", status->kind == FileKind::directory ? "dir" : "file"}};
}

}  // namespace kivo
