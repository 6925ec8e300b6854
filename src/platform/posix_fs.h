// Small POSIX file-system helpers for the file tools: path resolution, metadata, and operations that
// reach their target by walking an absolute, link-free path one name at a time from "/" without ever
// following a symbolic link. A link that appears after a path was checked makes the operation fail
// instead of leading it somewhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo::platform {

enum class FileKind { regular, directory, symlink, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;  // whole seconds since 1970 (floor), negative before
  std::uint32_t permissions = 0;   // the permission bits of the mode
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Fails with the system's text for ENAMETOOLONG ("File name too long") when the system would refuse
// `path` for its length alone: PATH_MAX bytes or more, or a name of more than NAME_MAX bytes.
Status check_path_length(std::string_view path);

// True for the error of an open that failed because the process or the system has no descriptor left
// (EMFILE, ENFILE): closing others lets it succeed.
bool out_of_descriptors(const Error& error);

// realpath(3): the absolute path with every link resolved; fails when the path does not exist.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);
// Metadata with links followed (stat) or of the link itself (lstat).
Result<FileStatus> file_status(const std::filesystem::path& path);
Result<FileStatus> link_status(const std::filesystem::path& path);
// The target text of a symbolic link.
Result<std::filesystem::path> read_link(const std::filesystem::path& path);

// An open file.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // The regular file at `path`, opened for reading: never through a link in its last name, and without
  // waiting on what is not a file (a FIFO would hold an ordinary open until a writer came). None when its
  // last name is a link or the entry is not a regular file (a folder, a FIFO, a device, a socket). Fails
  // with the operating system's text ("No such file or directory (os error 2)").
  static Result<std::optional<File>> open_regular(const std::filesystem::path& path);

  Result<FileStatus> status() const;
  // Copies up to `length` bytes from `offset` into `buffer`, the file's position left as it is; the number
  // copied, 0 at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) const;
  // Appends to `out` until the end of the file or until `out` holds `max_bytes`; returns the bytes read.
  Result<std::uint64_t> read_up_to(std::string& out, std::uint64_t max_bytes) const;
  Status write_all(std::string_view bytes) const;
  Status truncate(std::uint64_t size) const;
  Status set_permissions(std::uint32_t permissions) const;
  // Copies everything from the current position of `source` to this file; returns the bytes copied.
  Result<std::uint64_t> copy_from(const File& source) const;

 private:
  friend class Dir;
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class OpenMode {
  read,          // an existing regular file, for reading
  write_create,  // a regular file for writing, created when missing, contents kept
};

struct DirEntry {
  std::string name;
  FileKind kind;  // from the listing: a link is a symlink, whatever it points to
};

// An open folder. Operations on names inside it never follow a link in the last name either.
class Dir {
 public:
  Dir() = default;
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  // Opens the folder at an absolute, link-free path by walking it from "/". With `create_missing`, every
  // missing folder on the way is created. Fails (ELOOP, ENOTDIR) where a name is a link or no folder.
  static Result<Dir> open(const std::filesystem::path& path, bool create_missing = false);

  Result<Dir> open_child(std::string_view name) const;
  // Opens a regular file inside this folder. Non-blocking at open, so a FIFO cannot stall the caller;
  // anything that is not a regular file is refused.
  Result<File> open_file(std::string_view name, OpenMode mode, std::uint32_t create_permissions = 0666) const;
  Result<FileStatus> entry_status(std::string_view name) const;

  // Replaces the regular file `name` (or creates it) whole: `fill` writes the new contents into a new
  // owner-only temporary file beside it, which is flushed to disk, given its permission bits and renamed
  // over `name`. The bits are `permissions` when given, else those of the file replaced, else 0666 less
  // the umask. A link, folder or other non-regular entry at `name` is refused. On any failure `name` is
  // left exactly as it was and the temporary file is removed.
  Status replace_file(std::string_view name, const std::function<Status(const File&)>& fill,
                      std::optional<std::uint32_t> permissions = std::nullopt) const;

  Status rename(std::string_view from, const Dir& to_dir, std::string_view to) const;
  Status remove_file(std::string_view name) const;
  Status remove_empty_dir(std::string_view name) const;
  // Removes `name` and, when it is a folder, everything below it; links are removed, never entered.
  Status remove_tree(std::string_view name) const;

  // Opens the listing of this folder (next_entry does so too when it was not opened yet).
  Status begin_listing();
  // The next entry of the listing ("." and ".." skipped), or nothing at the end.
  Result<std::optional<DirEntry>> next_entry();

 private:
  explicit Dir(int fd) : fd_(fd) {}
  int fd_ = -1;
  void* stream_ = nullptr;  // DIR*, opened on the first next_entry()
};

}  // namespace kivo::platform
