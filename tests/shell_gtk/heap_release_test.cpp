// The heap is trimmed once the loop has been quiet for a while after something ran, not while it is busy.
#include <chrono>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/gtk/heap_release.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A private main context for the test's thread, iterated until `done` or 10 s.
class Loop {
 public:
  Loop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~Loop() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  template <typename F>
  bool run_until(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
      if (!g_main_context_iteration(context_, FALSE)) g_usleep(1000);
    }
    return done();
  }

 private:
  GMainContext* context_;
};

TEST(HeapRelease, RunsOnceWhenQuietAfterTheLastBusyCall) {
  Loop loop;
  int releases = 0;
  Clock::time_point released;
  HeapRelease release(100ms, [&] {
    ++releases;
    released = Clock::now();
  });

  // Busy for longer than the quiet time: nothing is released meanwhile.
  Clock::time_point last_busy;
  for (int i = 0; i < 6; ++i) {
    release.busy();
    last_busy = Clock::now();
    loop.run_until([] { return false; }, 40ms);
  }
  EXPECT_EQ(releases, 0);

  ASSERT_TRUE(loop.run_until([&] { return releases == 1; }));
  EXPECT_GE(released - last_busy, 100ms);
  loop.run_until([] { return false; }, 300ms);
  EXPECT_EQ(releases, 1) << "released again without anything running";

  release.busy();
  ASSERT_TRUE(loop.run_until([&] { return releases == 2; }));
}

TEST(HeapRelease, NothingRunsOnceDestroyed) {
  Loop loop;
  int releases = 0;
  {
    HeapRelease release(20ms, [&] { ++releases; });
    release.busy();
  }
  loop.run_until([] { return false; }, 150ms);
  EXPECT_EQ(releases, 0);
}

}  // namespace
}  // namespace kivo::testing
