/*
 * Wraps POSIX file calls so that descriptors have one owner and failures come back as errors
 * holding the system's message. Folders are opened one name at a time from the root, and later
 * work names entries relative to the open folder, so renaming a parent folder meanwhile does not
 * redirect it. Names are checked before they reach the system, and links are not followed on these
 * relative calls. Files are replaced by filling a temporary one beside the target and renaming it.
 * Objects can be moved, and a moved-from one holds descriptor -1, which closing ignores.
 */
#include "platform/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Takes the number as an argument so that callers can save errno before a cleanup call such as
// close overwrites it.
Error errno_error(int err) {
  return Error(std::system_category().message(err));
}

FileStatus status_from(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = FileKind::symlink;
  } else {
    status.kind = FileKind::other;
  }
  // `st_size` is signed; a negative value would turn into a huge unsigned size, so it becomes 0.
  status.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  status.modified_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
  // mode 0100644 gives 0644.
  status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  return status;
}

// Gives `other` for DT_UNKNOWN too, which some file systems report for every entry; `next_entry`
// asks for the status in that case.
FileKind kind_from_dirent(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::directory;
    case DT_LNK:
      return FileKind::symlink;
    default:
      return FileKind::other;
  }
}

// Resetting to -1 makes a second call harmless; without it, the number might by then belong to
// another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A listing stream over the open folder `fd`, which it then owns; when none can be made, `fd` is closed.
Result<DIR*> open_listing(int fd) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  return stream;
}

// A name inside a folder must be one plain name: no separator, not "." or "..".
Status check_name(std::string_view name) {
  // A NUL is refused as well, because the system would stop at it and act on a shorter name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return errno_error(EINVAL);
  }
  return {};
}

// Removes the entry `name` of the folder `dir_fd`, depth first. A link is removed itself and its
// target left alone. Each level keeps one descriptor open while its children are removed, so a
// deep tree needs as many descriptors as it has levels. The first failure ends the work, and what
// was removed before it stays removed.
Status remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return errno_error(errno);
    return {};
  }
  // O_NOFOLLOW makes this fail if the folder was replaced by a link after the status check, so the
  // removal cannot wander into another tree.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  KIVO_TRY(DIR* const stream, open_listing(fd));
  // Collect the names first: removing entries while reading a listing leaves its order unspecified.
  std::vector<std::string> names;
  // `readdir` returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because the work in between may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
    errno = 0;
  }
  if (errno != 0) {
    const int err = errno;
    ::closedir(stream);
    return errno_error(err);
  }
  Status outcome;
  for (const std::string& child : names) {
    // Children are named relative to this open folder, so the depth of the tree never builds up a
    // path longer than the system takes.
    outcome = remove_tree_at(::dirfd(stream), child);
    if (!outcome.ok()) break;
  }
  ::closedir(stream);
  if (!outcome.ok()) return outcome;
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return errno_error(errno);
  return {};
}

// A path handed to the system must not hold a NUL: the system would see only the part before it.
Status check_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return errno_error(EINVAL);
  return {};
}

}  // namespace

// Tests the limits without touching the disk. PATH_MAX counts the closing NUL, hence `>=`: with
// Linux's 4096, a path of 4095 bytes passes and one of 4096 does not. NAME_MAX does not count it,
// so a name of exactly 255 bytes passes. Doubled slashes give empty names, which pass.
Status check_path_length(std::string_view path) {
  if (path.size() >= PATH_MAX) return errno_error(ENAMETOOLONG);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > NAME_MAX) return errno_error(ENAMETOOLONG);
    start = end + 1;
  }
  return {};
}

// Compares message texts, since that is what `errno_error` keeps of the number. Adding words to
// such a message on its way here would break the match. EMFILE is the limit of this process,
// ENFILE that of the whole system.
bool out_of_descriptors(const Error& error) {
  return error.message() == std::system_category().message(EMFILE) ||
         error.message() == std::system_category().message(ENFILE);
}

Result<fs::path> real_path(const fs::path& path) {
  KIVO_TRY_STATUS(check_path(path));
  // With a null buffer `realpath` allocates the result with malloc, so it must be released with
  // `free`. Every part of the path has to exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return errno_error(errno);
  return fs::path(resolved.get());
}

Result<FileStatus> file_status(const fs::path& path) {
  KIVO_TRY_STATUS(check_path(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error(errno);
  return status_from(st);
}

// Describes a link itself, where `file_status` describes what the link leads to and fails when
// that is gone.
Result<FileStatus> link_status(const fs::path& path) {
  KIVO_TRY_STATUS(check_path(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno_error(errno);
  return status_from(st);
}

Result<fs::path> read_link(const fs::path& path) {
  KIVO_TRY_STATUS(check_path(path));
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno_error(errno);
    // `readlink` cuts a long target short without an error, so a full buffer may mean a cut one. A
    // target of 256 bytes fills the first buffer and is read again with 512; one of 255 is taken
    // at once.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return fs::path(target);
    }
    target.resize(target.size() * 2);
  }
}

// ---------------------------------------------------------------------------------------------------------
// File

File::File(File&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a file to itself would close its descriptor.
  if (this != &other) {
    close_fd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  close_fd(fd_);
}

// None means that the path leads to something other than a regular file, such as a link or a
// folder; an error means that it could not be opened or examined.
Result<std::optional<File>> File::open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::optional<File>();  // the last name is a link
    return Error(os_error_text(errno));
  }
  // Takes ownership before the checks, so that the early returns below close the descriptor.
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::optional<File>();
  return std::optional<File>(std::move(file));
}

// Leaves the file's position alone, unlike `read_up_to`. It may give fewer bytes than asked for,
// and 0 at or past the end.
Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t length) const {
  for (;;) {
    const ssize_t count = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return Error(os_error_text(errno));
  }
}

Result<FileStatus> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno_error(errno);
  return status_from(st);
}

// Appends to `out` from the file's current position and returns how many bytes were added. The
// string grows by one chunk before each read and is cut back to what arrived: with a limit of
// 100000, the reads ask for at most 65536 and then, if that came in full, 34464. After an error,
// `out` keeps the chunks read before it.
Result<std::uint64_t> File::read_up_to(std::string& out, std::uint64_t max_bytes) const {
  constexpr std::size_t kChunk = 64 * 1024;
  std::uint64_t total = 0;
  while (total < max_bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - total));
    const std::size_t old_size = out.size();
    out.resize(old_size + want);
    const ssize_t n = ::read(fd_, out.data() + old_size, want);
    if (n < 0) {
      const int err = errno;
      out.resize(old_size);
      // A signal arrived before any data; `out` is already back at its old size, so the same piece
      // is asked for again.
      if (err == EINTR) continue;
      return errno_error(err);
    }
    out.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

// One write may take only part of the bytes, so the rest is offered again until none is left.
// After an error, some of them may already be in the file.
Status File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::truncate(std::uint64_t size) const {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno_error(errno);
  return {};
}

Status File::set_permissions(std::uint32_t permissions) const {
  if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) return errno_error(errno);
  return {};
}

// Copies from the source's current position to its end, writing at this file's own position; both
// move along. Neither is rewound first, and a failure leaves the part already copied.
Result<std::uint64_t> File::copy_from(const File& source) const {
  std::vector<char> buffer(128 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(source.fd_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) return total;
    KIVO_TRY_STATUS(write_all(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    total += static_cast<std::uint64_t>(n);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Dir

Dir::Dir(Dir&& other) noexcept : fd_(other.fd_), stream_(other.stream_) {
  other.fd_ = -1;
  other.stream_ = nullptr;
}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    this->~Dir();
    fd_ = other.fd_;
    stream_ = other.stream_;
    other.fd_ = -1;
    other.stream_ = nullptr;
  }
  return *this;
}

Dir::~Dir() {
  // The stream has its own duplicate descriptor, so closing it does not close `fd_`, which is
  // closed separately below.
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
  stream_ = nullptr;
  close_fd(fd_);
}

// Walks from the root and opens each name relative to the folder before it. O_NOFOLLOW applies to
// every step, so a link anywhere in the path makes the call fail, not just one at its end. "." and
// ".." are refused by `check_name`, and the empty part that a trailing slash leaves is skipped.
Result<Dir> Dir::open(const fs::path& path, bool create_missing) {
  if (!path.is_absolute()) return errno_error(EINVAL);
  KIVO_TRY_STATUS(check_path(path));
  std::vector<std::string> names;
  for (const fs::path& part : path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty()) continue;
    KIVO_TRY_STATUS(check_name(name));
    names.push_back(name);
  }
  if (names.empty()) {
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error(errno);
    return Dir(fd);
  }
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // Folders on the way are opened with O_PATH, which needs no read permission on them; the last
    // is opened for reading so that it can be listed.
    const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, names[i].c_str(), flags);
    if (next < 0 && errno == ENOENT && create_missing) {
      // EEXIST is accepted because another process may create the folder between the two calls;
      // the open that follows still checks that it is a folder and not a link.
      if (::mkdirat(fd, names[i].c_str(), 0777) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(fd);
        return errno_error(err);
      }
      next = ::openat(fd, names[i].c_str(), flags);
    }
    // A folder we may search but not read can still hold the files we create or open.
    if (next < 0 && errno == EACCES && last)
      next = ::openat(fd, names[i].c_str(), O_PATH | (flags & ~O_RDONLY));
    // Saved before the close, which may change errno; it is used only when `next` is negative.
    const int err = errno;
    ::close(fd);
    if (next < 0) return errno_error(err);
    fd = next;
  }
  return Dir(fd);
}

Result<Dir> Dir::open_child(std::string_view name) const {
  KIVO_TRY_STATUS(check_name(name));
  // A `string_view` need not end in a NUL, so a string is made of it for the system call.
  const int fd = ::openat(fd_, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return Dir(fd);
}

// In the writing mode a missing file is created, with `create_permissions` reduced by the umask.
// An existing one keeps its contents, since nothing here truncates it.
Result<File> Dir::open_file(std::string_view name, OpenMode mode, std::uint32_t create_permissions) const {
  KIVO_TRY_STATUS(check_name(name));
  // O_NONBLOCK keeps a FIFO under this name from holding up the open until its other end appears.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  flags |= mode == OpenMode::read ? O_RDONLY : (O_WRONLY | O_CREAT);
  const int fd = ::openat(fd_, std::string(name).c_str(), flags, static_cast<mode_t>(create_permissions));
  if (fd < 0) return errno_error(errno);
  File file(fd);
  KIVO_TRY(const FileStatus status, file.status());
  if (status.kind != FileKind::regular) return Error("not a regular file");
  // Back to blocking reads and writes for the regular file we now hold.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return file;
}

Result<FileStatus> Dir::entry_status(std::string_view name) const {
  KIVO_TRY_STATUS(check_name(name));
  struct stat st {};
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(errno);
  return status_from(st);
}

// Gives `name` new contents in one step: a reader opening it sees the old file or the complete new
// one. `fill` writes the contents into a temporary file in the same folder, as a rename cannot
// cross file systems. If a step up to the rename fails, the temporary file is removed and the
// target stays as it was.
Status Dir::replace_file(std::string_view name, const std::function<Status(const File&)>& fill,
                         std::optional<std::uint32_t> permissions) const {
  KIVO_TRY_STATUS(check_name(name));
  const std::string target(name);
  // Used for a new file: a umask of 022 gives 0644. An existing file's mode takes its place, and
  // `permissions`, when given, overrides both.
  mode_t mode = static_cast<mode_t>(0666 & ~current_umask());
  struct stat existing {};
  if (::fstatat(fd_, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // A rename would replace the link and not the file it leads to, so links are refused.
    if (S_ISLNK(existing.st_mode)) return errno_error(ELOOP);
    if (S_ISDIR(existing.st_mode)) return errno_error(EISDIR);
    if (!S_ISREG(existing.st_mode)) return Error("not a regular file");
    mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return errno_error(errno);
  }
  if (permissions) mode = static_cast<mode_t>(*permissions & 07777);

  const std::string temporary = temporary_name_for(target);
  // O_EXCL refuses a name that already exists, and 0600 keeps the unfinished contents from other
  // users until the final mode is set.
  const int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  Status status = [&]() -> Status {
    const File file(fd);
    // A failure here leaves only the lambda, so the cleanup below still runs.
    KIVO_TRY_STATUS(fill(file));
    // Set after the writing, since a write can clear the setuid and setgid bits; unlike the mode
    // given at creation, this one is not reduced by the umask.
    if (::fchmod(fd, mode) != 0) return errno_error(errno);
    // Must come before the rename: otherwise a crash could leave the new name on a file whose
    // contents never reached the disk.
    if (::fsync(fd) != 0) return errno_error(errno);
    return {};
  }();  // the file closes here
  if (status && ::renameat(fd_, temporary.c_str(), fd_, target.c_str()) != 0) status = errno_error(errno);
  if (!status) {
    (void)::unlinkat(fd_, temporary.c_str(), 0);
    return status;
  }
  (void)::fsync(fd_);
  return {};
}

// An existing file called `to` is replaced. Both folders must be on the same file system;
// otherwise the system refuses, and nothing is copied instead.
Status Dir::rename(std::string_view from, const Dir& to_dir, std::string_view to) const {
  KIVO_TRY_STATUS(check_name(from));
  KIVO_TRY_STATUS(check_name(to));
  if (::renameat(fd_, std::string(from).c_str(), to_dir.fd_, std::string(to).c_str()) != 0) {
    return errno_error(errno);
  }
  return {};
}

Status Dir::remove_file(std::string_view name) const {
  KIVO_TRY_STATUS(check_name(name));
  // Without AT_REMOVEDIR a folder is refused, and a link is removed without touching its target.
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return errno_error(errno);
  return {};
}

Status Dir::remove_empty_dir(std::string_view name) const {
  KIVO_TRY_STATUS(check_name(name));
  if (::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) != 0) return errno_error(errno);
  return {};
}

Status Dir::remove_tree(std::string_view name) const {
  KIVO_TRY_STATUS(check_name(name));
  return remove_tree_at(fd_, std::string(name));
}

Status Dir::begin_listing() {
  if (stream_ != nullptr) return {};
  // `closedir` closes the descriptor its stream was made from, so the stream gets a duplicate and
  // `fd_` stays usable for the other operations.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno_error(errno);
  KIVO_TRY(stream_, open_listing(fd));
  return {};
}

// Gives one entry per call, in whatever order the system lists them, and none at the end. The
// stream is opened by the first call and kept, so calls after the end do not start the listing
// over.
Result<std::optional<DirEntry>> Dir::next_entry() {
  KIVO_TRY_STATUS(begin_listing());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(stream_));
    if (entry == nullptr) {
      if (errno != 0) return errno_error(errno);
      return std::optional<DirEntry>();
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = kind_from_dirent(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      // If the status cannot be read, for instance because the entry has just been removed, it is
      // still returned, with the kind `other`.
      if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = status_from(st).kind;
    }
    return std::optional<DirEntry>(DirEntry{std::string(name), kind});
  }
}

}  // namespace kivo::platform
