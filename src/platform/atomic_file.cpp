#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "util/text.h"

namespace kivo {
namespace {

Status write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, unsigned new_file_mode,
                         FileMode file_mode) {
  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0;
  if (replacing && file_mode == FileMode::keep_existing) mode = existing.st_mode & 07777;
  // The bits are set on the open file, past the umask, before it holds any contents (a failure leaves
  // the creation mode, which is never wider).
  const bool set_bits = replacing || file_mode == FileMode::exactly;

  const std::filesystem::path temporary =
      path.parent_path() / fmt::format(".{}.tmp-{}", path.filename().string(), uuid_v4().substr(0, 8));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error(os_error_text(errno));

  if (set_bits) (void)::fchmod(fd, mode);
  Status status = write_all(fd, contents);
  if (status && ::fsync(fd) != 0) status = Error(os_error_text(errno));
  if (::close(fd) != 0 && status) status = Error(os_error_text(errno));
  if (status && ::rename(temporary.c_str(), path.c_str()) != 0) status = Error(os_error_text(errno));
  if (!status) {
    (void)::unlink(temporary.c_str());
    return status;
  }

  // Make the rename itself durable; a failure here changes nothing the caller can act on.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    (void)::close(dir_fd);
  }
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO cannot stall the caller; a regular file reads as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error(os_error_text(errno));
  struct ::stat info {};
  Result<std::string> text = std::string();
  if (::fstat(fd, &info) != 0) {
    text = Error(os_error_text(errno));
  } else if (S_ISDIR(info.st_mode)) {
    text = Error(os_error_text(EISDIR));
  } else {
    if (S_ISREG(info.st_mode)) text->reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        text = Error(os_error_text(errno));
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  (void)::close(fd);
  return text;
}

}  // namespace kivo
