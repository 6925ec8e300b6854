/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target, so a
 * reader finds either the old content or the new. Permission bits come from the old file, or from
 * the requested mode and the process umask. One function makes the temporary names and another
 * recognises them; the cleanup of leftovers works only while both agree on the marker and the
 * digit count.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "util/text.h"

namespace kivo {
namespace {

// One write may take only part of the data, so the loop drops what was accepted and goes on with
// the rest; EINTR means nothing was written, and the call is repeated.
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

std::string temporary_name_for(std::string_view file_name) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kDigits = 8;
  constexpr std::size_t kNameMax = 255;
  // 255 - 1 - 5 - 8 leaves 241 bytes for the file name: a 250-byte name is cut to 241, and the
  // result is exactly 255 long.
  const std::size_t room = kNameMax - 1 - kMarker.size() - kDigits;
  if (file_name.size() > room) file_name = file_name.substr(0, room);
  return fmt::format(".{}{}{}", file_name, kMarker, uuid_v4().substr(0, kDigits));
}

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kDigits = 8;
  // The shortest match has 15 characters: the dot, one of the file name, 5 of the marker and 8
  // digits.
  if (name.size() < 2 + kMarker.size() + kDigits || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  if (name.substr(name.size() - kDigits - kMarker.size(), kMarker.size()) != kMarker) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The temporary file of a write still in progress matches too, and removing it makes that write's
// rename fail, so nothing should be writing into the folder meanwhile.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return 0;
  std::size_t removed = 0;
  const int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  (void)::closedir(listing);
  return removed;
}

unsigned current_umask() {
  // Linux reports the mask in /proc; umask(2) alone would have to change it to read it.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      // The mask is printed in octal, so "0022" has to be read with base 8; stoul skips the blank
      // before it.
      return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    } catch (const std::exception&) {
      break;
    }
  }
  return 022;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, unsigned new_file_mode,
                         FileMode file_mode) {
  mode_t mode = static_cast<mode_t>(new_file_mode & 07777);
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0;
  if (file_mode == FileMode::keep_existing) {
    // The umask is taken off by hand because fchmod does not apply it: a new file asked for with
    // 0666 under umask 022 gets 0644.
    mode = replacing ? existing.st_mode & 07777 : mode & ~static_cast<mode_t>(current_umask());
  }

  // Owner-only while it fills, whatever the final bits: the contents may be a secret, and a write that is
  // interrupted leaves nothing that others can read.
  const std::filesystem::path temporary = path.parent_path() / temporary_name_for(path.filename().string());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(os_error_text(errno));

  Status status = write_all(fd, contents);
  // Bits and contents are flushed before the rename, so the target's name is not moved to data
  // still unwritten. A failed step skips the later ones and keeps its error, but close runs
  // regardless.
  if (status && ::fchmod(fd, mode) != 0) status = Error(os_error_text(errno));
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
    // The size only guides the reservation; reading goes on until read returns 0, so a file that
    // grew meanwhile still comes back whole.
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
