/*
 * Closes folders and files to the group and others: stat gives the present mode, and chmod runs
 * only when bits have to change. A second call on the same path therefore finds nothing left to
 * do.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"

namespace kivo {

Status ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return Error(os_error_text(ec.value()));
  // The result of mkdir itself tells a new folder from an old one; EEXIST is no failure here, as
  // stat then decides whether the entry is a folder.
  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return Error(os_error_text(errno));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return Error(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return Error(os_error_text(ENOTDIR));
  // A new folder gets exactly 0700 whatever the umask; one that exists only loses the bits of others.
  const mode_t wanted = created ? 0700 : info.st_mode & 07700;
  // The mask 07777 leaves out the file type bits. An existing 0750 becomes 0700; an existing 0500
  // stays.
  if ((info.st_mode & 07777) != wanted && ::chmod(folder.c_str(), wanted) != 0)
    return Error(os_error_text(errno));
  return {};
}

Status make_owner_only(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return Error(os_error_text(errno));
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), info.st_mode & 07700) != 0) {
    return Error(os_error_text(errno));
  }
  return {};
}

}  // namespace kivo
