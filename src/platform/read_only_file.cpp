/*
 * Opens a path without following a link in its last name, then checks the open descriptor and not
 * the path, so the entry that was checked is the one that is read. The object owns the descriptor:
 * moves hand it over and leave -1 behind, which the destructor skips.
 */
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/atomic_file.h"

namespace kivo::platform {

Result<std::optional<ReadOnlyFile>> ReadOnlyFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::optional<ReadOnlyFile>();  // the last name is a link
    return Error(os_error_text(errno));
  }
  // Takes ownership before the checks, so each return below closes the descriptor. The size is
  // filled in once fstat has given it.
  ReadOnlyFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::optional<ReadOnlyFile>();
  file.size_ = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  return std::optional<ReadOnlyFile>(std::move(file));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) (void)::close(fd_);
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, char* buffer, std::size_t length) const {
  for (;;) {
    // pread leaves the file position alone, so calls do not depend on each other's order. It may
    // return fewer bytes than asked; only a call interrupted by a signal is repeated.
    const ssize_t count = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return Error(os_error_text(errno));
  }
}

}  // namespace kivo::platform
