// How soon a window's page loads again after its web process ended: at once when the page had been up for a
// while, otherwise after a pause that doubles with each quick end, so that a web process that cannot start
// is not started again and again without end.
#pragma once

#include <chrono>
#include <optional>

namespace kivo {

struct ReloadPacingTimings {
  std::chrono::milliseconds first_pause{1000};
  std::chrono::milliseconds longest_pause{60000};
  // A page that stayed up this long since it was last loaded again counts as recovered.
  std::chrono::milliseconds settled{30000};
};

class ReloadPacing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReloadPacing(ReloadPacingTimings timings = {}) : timings_(timings) {}

  // The pause before the page loads again after its web process ended at `now`.
  std::chrono::milliseconds pause_after_end(Clock::time_point now);

 private:
  ReloadPacingTimings timings_;
  std::optional<Clock::time_point> last_reload_;
  std::chrono::milliseconds pause_{0};
};

}  // namespace kivo
