// Replacing a file whole, so that a failed or interrupted write never leaves it half written, and reading
// one whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// Writes `contents` to a new temporary file beside `path`, flushes it to disk and renames it over
// `path`. A replaced file keeps its permission bits; a new one gets `new_file_mode` (less the umask).
// With `FileMode::exactly`, the file gets `new_file_mode` as it stands, whatever the old file's bits or
// the umask. On failure `path` is untouched, the temporary file is removed, and the error is the
// operating system's text, e.g. "Permission denied (os error 13)".
enum class FileMode { keep_existing, exactly };
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                         unsigned new_file_mode = 0666, FileMode file_mode = FileMode::keep_existing);

// The whole content of the file at `path` (links followed); the operating system's text when it cannot be
// opened or read, "Is a directory (os error 21)" for a folder.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The operating system's text for an error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace kivo
