// Replacing a file whole, so that a failed or interrupted write never leaves it half written, and reading
// one whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// Writes `contents` to a new temporary file beside `path`, flushes it to disk and renames it over
// `path`. The temporary file is owner-only (0600) while it fills, and gets its final bits just before the
// rename: a replaced file keeps its permission bits; a new one gets `new_file_mode` (less the umask).
// With `FileMode::exactly`, the file gets `new_file_mode` as it stands, whatever the old file's bits or
// the umask. On failure `path` is untouched, the temporary file is removed, and the error is the
// operating system's text, e.g. "Permission denied (os error 13)".
enum class FileMode { keep_existing, exactly };
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                         unsigned new_file_mode = 0666, FileMode file_mode = FileMode::keep_existing);

// The name of the temporary file that a write of `file_name` fills before the rename:
// ".<file_name>.tmp-" and eight hexadecimal digits, the file name shortened when the whole would exceed
// the system's limit for one name.
std::string temporary_name_for(std::string_view file_name);
// Whether `name` has the form of those temporary names.
bool is_temporary_name(std::string_view name);

// Removes the temporary files that interrupted writes left directly inside `folder`: regular files (never
// a link) whose name is a temporary name. Returns how many went; a folder that cannot be listed gives 0.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

// The file-creation mask of the process, read without changing it.
unsigned current_umask();

// The whole content of the file at `path` (links followed); the operating system's text when it cannot be
// opened or read, "Is a directory (os error 21)" for a folder.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The operating system's text for an error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace kivo
