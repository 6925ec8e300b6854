/*
 * Measures each end against the previous planned reload to choose between no pause, the first
 * pause and a doubled one.
 */
#include "shell/reload_pacing.h"

#include <algorithm>

namespace kivo {

std::chrono::milliseconds ReloadPacing::pause_after_end(Clock::time_point now) {
  const bool quick_end = last_reload_ && now - *last_reload_ < timings_.settled;
  if (!quick_end) {
    pause_ = std::chrono::milliseconds(0);
  } else if (pause_ == std::chrono::milliseconds(0)) {
    pause_ = timings_.first_pause;
  } else {
    // With the defaults, 32 s doubles to 64 s and is capped at 60 s.
    pause_ = std::min(pause_ * 2, timings_.longest_pause);
  }
  // Includes the pause, so waiting does not count as uptime.
  last_reload_ = now + pause_;
  return pause_;
}

}  // namespace kivo
