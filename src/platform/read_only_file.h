// A regular file opened for reading by its path: never through a link in its last name, and without
// waiting on what is not a file (a FIFO would hold an ordinary open until a writer came). Read by offset,
// so one open file can be read from the start again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/error.h"

namespace kivo::platform {

class ReadOnlyFile {
 public:
  // The file at `path`; none when its last name is a link or the entry is not a regular file (a folder, a
  // FIFO, a device, a socket). Fails with the operating system's text ("No such file or directory (os
  // error 2)").
  static Result<std::optional<ReadOnlyFile>> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Its size when it was opened.
  std::uint64_t size() const { return size_; }
  // Copies up to `length` bytes from `offset` into `buffer`; the number copied, 0 at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) const;

 private:
  ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace kivo::platform
