/*
 * Creates temporary files that the owner alone can open, and folders closed to other users. A file
 * object holds a descriptor and a path: writes advance the descriptor's position, while reads name
 * their own offset and leave it alone. Closing ends reading and writing but keeps the path, so the
 * destructor can still unlink the file unless it is marked as kept.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"

namespace kivo::platform {

Result<PrivateFile> PrivateFile::create(const std::filesystem::path& dir, std::string_view prefix) {
  std::string name = (dir / std::string(prefix)).string() + "XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  // mkostemp needs a writable, null-terminated template and overwrites its six X's, so the buffer
  // holds the real path afterwards.
  buffer.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a name that exists (a link included) is never used.
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return Error(os_error_text(errno));
  return PrivateFile(fd, std::filesystem::path(buffer.data()));
}

// The source is left with no descriptor and marked as kept, so its destructor neither closes nor
// unlinks what moved here.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      kept_(std::exchange(other.kept_, true)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    kept_ = std::exchange(other.kept_, true);
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  release();
}

void PrivateFile::release() {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = -1;
  if (!kept_ && !path_.empty()) (void)::unlink(path_.c_str());
  path_.clear();
}

Status PrivateFile::write_all(std::string_view bytes) {
  if (fd_ < 0) return Error(os_error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    // A write may take only part: if 4 of 10 bytes go out, the next pass starts at the fifth.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::optional<std::string>> PrivateFile::read_at(std::uint64_t offset, std::size_t max_bytes) const {
  if (fd_ < 0) return Error(os_error_text(EBADF));
  std::string piece(max_bytes, '\0');
  for (;;) {
    const ssize_t count = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    // No value means the offset is at or past the end; a shorter piece is still a success.
    if (count == 0) return std::optional<std::string>();
    piece.resize(static_cast<std::size_t>(count));
    return std::optional<std::string>(std::move(piece));
  }
}

Status PrivateFile::make_executable() {
  if (fd_ < 0) return Error(os_error_text(EBADF));
  if (::fchmod(fd_, 0700) != 0) return Error(os_error_text(errno));
  return {};
}

Status PrivateFile::close() {
  if (fd_ < 0) return {};
  // The descriptor is given up before the call, so even a failed close is not repeated by
  // release().
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Error(os_error_text(errno));
  return {};
}

Status make_private_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return Error("not an absolute path: " + folder.string());
  std::filesystem::path path;
  struct stat info {};
  for (const auto& name : folder) {
    path /= name;
    if (::stat(path.c_str(), &info) == 0) continue;
    // EEXIST counts as success because another process may create the folder between the stat and
    // the mkdir.
    if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
      return Error(os_error_text(errno));
  }
  if (::lstat(folder.c_str(), &info) != 0) return Error(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return Error(folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) return Error(folder.string() + " belongs to another user");
  // The mask includes the setuid, setgid and sticky bits, so 01700 is reset just as 0755 is.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return Error(os_error_text(errno));
  return {};
}

std::filesystem::path temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

}  // namespace kivo::platform
