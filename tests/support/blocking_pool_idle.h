// Waiting in a test until the blocking pool has no job of the test's left. A job posts its outcome to the
// runtime that awaits it before it ends, so a test that stops its runtime while a job still runs waits
// here before the runtime is destroyed.
#pragma once

#include <latch>

#include <boost/asio/post.hpp>

#include "runtime/blocking.h"

namespace kivo::testing {

// Returns once every job that was on the blocking pool has ended: as many markers as the pool has threads
// can all run at the same time only when no other job holds a thread. Jobs that never end make it wait for
// ever, so it is for tests whose jobs are short.
inline void wait_for_blocking_pool_idle() {
  std::latch all_running(kBlockingPoolThreads);
  std::latch all_ended(kBlockingPoolThreads);
  for (int i = 0; i < kBlockingPoolThreads; ++i) {
    asio::post(blocking_pool(), [&] {
      all_running.arrive_and_wait();
      all_ended.count_down();
    });
  }
  all_ended.wait();
}

}  // namespace kivo::testing
