// The nine file tools. Each reads its arguments in order, sends every path through the folder sandbox and
// works only on the resolved path, which it also reports back. Blocking: run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/sandbox.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// At most this many entries are listed by list_dir (all of them are counted).
inline constexpr std::size_t kListDirMaxEntries = 500;

Result<Json> list_dir(const Json& args, const AllowedRoots& roots);
Result<Json> read_file(const Json& args, const AllowedRoots& roots, std::uint64_t max_read_bytes);
Result<Json> write_file(const Json& args, const AllowedRoots& roots);
Result<Json> create_dir(const Json& args, const AllowedRoots& roots);
Result<Json> move_path(const Json& args, const AllowedRoots& roots);
Result<Json> copy_path(const Json& args, const AllowedRoots& roots);
Result<Json> delete_path(const Json& args, const AllowedRoots& roots);
Result<Json> search_files(const Json& args, const AllowedRoots& roots);
Result<Json> file_info(const Json& args, const AllowedRoots& roots);

// One entry of list_dir's result.
struct DirListEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string type;  // "dir" or "file"
};

// Orders list_dir's entries: by type text, then by name, both byte by byte (folders first).
bool compare_dir_entries(const DirListEntry& a, const DirListEntry& b);

// `bytes` as text when they are UTF-8 apart from an incomplete character at their very end (which is
// dropped); nothing when they are not UTF-8 text.
std::optional<std::string> utf8_prefix_fallback(std::string_view bytes);

}  // namespace kivo
