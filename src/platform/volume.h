// The file system a folder lies on, as this user may use it: the space left and whether programs may be
// started from it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"

namespace kivo::platform {

struct Volume {
  std::uint64_t free_bytes = 0;  // what this user may still write
  bool runs_programs = true;     // false when it is mounted without execution ("noexec")
};

// The file system of `path`; the operating system's text when it cannot be asked.
Result<Volume> volume_of(const std::filesystem::path& path);

}  // namespace kivo::platform
