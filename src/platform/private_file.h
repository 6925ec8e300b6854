// A file of the program's own in a folder that others share (the temporary folder): created new under a
// name nobody else chose, never through a link, readable and writable by its owner alone, and removed when
// dropped unless the caller keeps it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo::platform {

class PrivateFile {
 public:
  // A new file in `dir` named `prefix` followed by six random characters. Fails with the operating
  // system's text.
  static Result<PrivateFile> create(const std::filesystem::path& dir, std::string_view prefix);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();  // closes it, and removes it unless kept

  const std::filesystem::path& path() const { return path_; }

  Status write_all(std::string_view bytes);
  // The next piece of at most `max_bytes` from `offset` on; none at the end.
  Result<std::optional<std::string>> read_at(std::uint64_t offset, std::size_t max_bytes) const;
  // Lets its owner run it (mode 0700).
  Status make_executable();
  // Closes it (a program cannot be started from a file still open for writing); the file stays.
  Status close();
  // The file outlives this object.
  void keep() { kept_ = true; }

 private:
  PrivateFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void release();

  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

// The folder the system names for temporary files: TMPDIR, else /tmp.
std::filesystem::path temporary_folder();

// Makes `folder` a folder of this user's alone: missing folders on the way are created readable by the
// user only, and `folder` itself must be a folder (not a link) that the user owns; its mode becomes 0700.
// Fails with the operating system's text, or says what the entry is instead.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace kivo::platform
