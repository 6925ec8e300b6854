// The platform operations of this host that need no display: programs are started from an argument
// vector, paths are handed to the desktop's opener (xdg-open) as one argument.
#pragma once

#include <chrono>

#include "platform/platform.h"
#include "util/time.h"

namespace kivo {

// How long open_path waits for the opener to report success or failure. An opener that is still running
// by then (some run the viewer in the foreground) counts as having opened the path.
inline constexpr Clock::duration kOpenerExitWait = std::chrono::seconds(5);

class HostPlatform : public Platform {
 public:
  explicit HostPlatform(Clock::duration opener_wait = kOpenerExitWait) : opener_wait_(opener_wait) {}

  Status start_process(std::string_view name) override;
  Status open_path(std::string_view path) override;

 private:
  Clock::duration opener_wait_;
};

}  // namespace kivo
