/*
 * Exercises the primitives that carry values, permits and jobs between plain threads and
 * coroutines. Most tests build a Runtime, hand one side of the exchange to another thread or to
 * the blocking pool, and let run_task drive the awaiting side to an outcome the test thread can
 * inspect. Short sleeps make the other side act after the wait has probably begun, while long
 * timeouts only bound a hang. Latches and joins replace sleeps where the order decides the result.
 */
#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/blocking.h"
#include "runtime/oneshot.h"
#include "runtime/permit_lock.h"
#include "support/async.h"
#include "support/blocking_pool_idle.h"
#include "support/fake_shell.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// tx stays in scope during the wait, so the outcome comes from the 30 ms running out and not from
// a closed sender.
TEST(OneShot, TimesOutWhenNobodyAnswers) {
  Runtime runtime;
  auto [tx, rx] = OneShot<bool>::make(runtime.executor());
  const auto outcome = run_task(runtime, rx.wait(30ms));
  EXPECT_EQ(outcome.status, OneShotStatus::timed_out);
  EXPECT_FALSE(outcome.value.has_value());
  EXPECT_TRUE(tx);  // the sender is still usable, but nobody listens any more
}

TEST(OneShot, AnsweredFromAnotherThread) {
  Runtime runtime;
  auto [tx, rx] = OneShot<bool>::make(runtime.executor());
  std::thread answer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(tx.send(true));
    EXPECT_FALSE(tx.send(false));  // a second send is refused
  });
  const auto outcome = run_task(runtime, rx.wait(10s));
  answer.join();
  ASSERT_EQ(outcome.status, OneShotStatus::value);
  EXPECT_TRUE(*outcome.value);
}

TEST(OneShot, DroppedSenderClosesIt) {
  Runtime runtime;
  auto [tx, rx] = OneShot<int>::make(runtime.executor());
  std::thread drop([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    // Moving the sender into a local destroys it when the lambda body ends, about 10 ms in and
    // well inside the 10 s wait, so the outcome is closed and not timed_out.
    auto gone = std::move(tx);
  });
  const auto outcome = run_task(runtime, rx.wait(10s));
  drop.join();
  EXPECT_EQ(outcome.status, OneShotStatus::closed);
}

TEST(OneShot, ValueSentBeforeTheWaitIsKept) {
  Runtime runtime;
  auto [tx, rx] = OneShot<std::string>::make(runtime.executor());
  ASSERT_TRUE(tx.send("early"));
  const auto outcome = run_task(runtime, rx.wait(10s));
  ASSERT_EQ(outcome.status, OneShotStatus::value);
  EXPECT_EQ(*outcome.value, "early");
}

TEST(PermitLock, RefusedWhileHeldAndReleasedFromAnotherThread) {
  PermitLock lock;
  auto first = lock.try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(lock.try_acquire().has_value());

  // The permit moves into the thread's closure, so the release happens on a thread that did not
  // acquire it; the join makes it complete before held() is read.
  std::thread releaser([permit = std::move(*first)]() mutable { permit.release(); });
  releaser.join();
  EXPECT_FALSE(lock.held());
  auto second = lock.try_acquire();
  EXPECT_TRUE(second.has_value());
}

TEST(PermitLock, HeldAcrossAwaitsOnTheRuntime) {
  Runtime runtime(2);
  PermitLock lock;
  // The closure needs a name that outlives the task: the coroutine reaches lock through the
  // closure's captures, which its frame does not copy.
  auto task = [&]() -> Task<bool> {
    auto permit = lock.try_acquire();
    if (!permit) co_return false;
    co_await sleep_for(20ms);  // may resume on another runtime thread
    const bool refused_meanwhile = !lock.try_acquire().has_value();
    co_return refused_meanwhile;
  };
  EXPECT_TRUE(run_task(runtime, task()));
  // The permit is a local of the coroutine, so finishing the task gives it back without an
  // explicit release.
  EXPECT_FALSE(lock.held());
}

TEST(RunBlocking, ThrownErrorBecomesErrorValue) {
  Runtime runtime;
  auto task = []() -> Task<Result<int>> {
    co_return co_await run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  };
  const auto result = run_task(runtime, task());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "disk on fire");
}

TEST(RunBlocking, ValuesAndResultsPassThroughOffTheRuntimeThreads) {
  Runtime runtime;
  auto task = [&]() -> Task<std::vector<std::string>> {
    const auto caller = std::this_thread::get_id();
    // Gives 7 only when the job runs on a thread other than the one that awaits it; -1 would show
    // up in the compared strings.
    auto value = co_await run_blocking([caller] { return std::this_thread::get_id() != caller ? 7 : -1; });
    auto failed = co_await run_blocking([]() -> Result<std::string> { return Error("no such file"); });
    auto nothing = co_await run_blocking([] {});
    co_return std::vector<std::string>{std::to_string(*value), failed.error().message(),
                                       nothing.ok() ? "ok" : "bad"};
  };
  EXPECT_EQ(run_task(runtime, task()), (std::vector<std::string>{"7", "no such file", "ok"}));
}

TEST(RunBlocking, AJobThatOutlivesItsRuntimeEndsWithoutReachingIntoIt) {
  // An io_context's life ends when it shuts down.
  std::shared_ptr<ContextLife> life;
  {
    asio::io_context io;
    life = context_life(io.get_executor());
    EXPECT_EQ(life, context_life(io.get_executor()));
    EXPECT_TRUE(life->while_alive([] {}));
  }
  EXPECT_FALSE(life->while_alive([] { ADD_FAILURE() << "ran after the io_context ended"; }));

  // A job still blocked when its runtime is destroyed (as at exit) finishes afterwards; the task that
  // awaits it is not resumed, and nothing of the destroyed runtime is touched (the sanitizer build sees it).
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> resumed = false;
  // The pointers are parameters, so they live in the coroutine frame, and the job copies them
  // again with [=]; it can then use the latches after that frame is gone.
  const auto task = [](std::latch* started, std::latch* release, std::atomic<bool>* resumed) -> Task<void> {
    (void)co_await run_blocking([=] {
      started->count_down();
      release->wait();
      return 1;
    });
    *resumed = true;
  };
  {
    Runtime runtime{1};
    runtime.spawn(task(&started, &release, &resumed));
    // Without this wait the runtime could be destroyed before the job had begun, and the case of a
    // job blocked across the destruction would not be tested.
    started.wait();
  }
  // Released only after the runtime's scope has closed; earlier, the job could finish in time to
  // resume the task.
  release.count_down();
  testing::wait_for_blocking_pool_idle();
  EXPECT_FALSE(resumed);
}

TEST(PostMain, ClosuresRunInOrderOnTheMainThread) {
  testing::FakeShell shell;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  std::vector<std::thread> posters;
  // One poster thread posts 0..199 in order; a FIFO main thread must run them in that order.
  posters.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // i is copied because the loop changes it before the closure may run; the rest is by
      // reference, so the closures must run before this test returns.
      shell.post_main([&, i] {
        if (!shell.is_main_thread()) all_on_main = false;
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
    }
  });
  for (auto& t : posters)
    t.join();
  // Flushed after the join, when all 200 closures have been posted.
  shell.flush_main();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

}  // namespace
}  // namespace kivo
