/*
 * Asks statvfs about the file system and turns its block counts and mount flags into a Volume.
 */
#include "platform/volume.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/atomic_file.h"

namespace kivo::platform {

Result<Volume> volume_of(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return Error(os_error_text(errno));
  Volume volume;
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize.
  volume.free_bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  volume.runs_programs = (info.f_flag & ST_NOEXEC) == 0;
  return volume;
}

}  // namespace kivo::platform
