/*
 * Checks how long a page has to wait before it is loaded again after its web process ended. Each
 * case lists how long the page stayed up each time; pauses_for replays that on made-up time
 * points, so nothing really waits, and collects the pauses asked for. Every pause shifts the next
 * load, so the steps of a case build on each other.
 */
#include "shell/reload_pacing.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace kivo {
namespace {

using std::chrono::milliseconds;

// Each end comes `up` after the page was last loaded again (the end before it plus its pause); the pauses
// asked for, in order.
std::vector<milliseconds> pauses_for(const std::vector<milliseconds>& ups) {
  // With these timings quick ends wait 0, 1000, 2000, 4000 and then 8000 ms, where it stays. Being
  // up for 30000 ms starts the row again at 0; 29999 ms does not.
  ReloadPacing pacing(ReloadPacingTimings{milliseconds(1000), milliseconds(8000), milliseconds(30000)});
  ReloadPacing::Clock::time_point loaded{};  // the first page load
  std::vector<milliseconds> pauses;
  for (const milliseconds up : ups) {
    const auto end = loaded + up;
    pauses.push_back(pacing.pause_after_end(end));
    // Time spent waiting is not time up, so the next stretch counts from the end of the pause.
    loaded = end + pauses.back();
  }
  return pauses;
}

TEST(ReloadPacing, QuickEndsWaitLongerEachTimeAndAPageThatStayedUpLoadsAgainAtOnce) {
  struct Case {
    const char* what;
    std::vector<milliseconds> ups;
    std::vector<milliseconds> pauses;
  };
  const std::vector<Case> cases = {
      {"a web process that never starts",
       {milliseconds(50), milliseconds(50), milliseconds(50), milliseconds(50), milliseconds(50),
        milliseconds(50)},
       {milliseconds(0), milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000),
        milliseconds(8000)}},
      {"ends far apart",
       {milliseconds(60000), milliseconds(30000), milliseconds(45000)},
       {milliseconds(0), milliseconds(0), milliseconds(0)}},
      {"up again for a while after quick ends",
       {milliseconds(50), milliseconds(50), milliseconds(50), milliseconds(30000), milliseconds(50)},
       {milliseconds(0), milliseconds(1000), milliseconds(2000), milliseconds(0), milliseconds(1000)}},
      {"an end just short of settled",
       {milliseconds(10), milliseconds(29999)},
       {milliseconds(0), milliseconds(1000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pauses_for(c.ups), c.pauses);
  }
}

}  // namespace
}  // namespace kivo
