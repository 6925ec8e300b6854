// The asynchronous runtime: an io_context run by a few threads, detached tasks, sleeps.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/time.h"

namespace kivo {

namespace asio = boost::asio;

template <typename T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

class Runtime {
 public:
  // Starts `threads` threads running the io_context; they run until stop() or destruction.
  explicit Runtime(unsigned threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  Executor executor() { return io_.get_executor(); }

  // Starts `task` as a task of its own; an exception escaping it is written as "[tag] task failed: ...".
  void spawn(Task<void> task, std::string tag = "runtime");

  // Stops the threads (pending tasks are abandoned) and joins them. Idempotent.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Whether an io_context still takes work handed to it from threads of its own (the blocking pool): it
// ends when the io_context starts to shut down, before anything of it is destroyed. A thread that hands
// work back does so inside while_alive, so the io_context cannot go away in the middle of it.
class ContextLife {
 public:
  // Runs `fn` unless the io_context has ended, keeping it from ending until `fn` returns; whether it ran.
  template <typename F>
  bool while_alive(F&& fn) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    fn();
    return true;
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;
};

// The life of the io_context behind `executor`. Call it while that io_context runs (from a task on it).
std::shared_ptr<ContextLife> context_life(const Executor& executor);

// Keeps `leftover` for the rest of the process, neither run nor destroyed: a completion for an io_context
// that has ended, whose destruction would reach into the io_context.
void keep_forever(std::shared_ptr<void> leftover);

// Starts `task` detached on `executor`, logging an escaping exception under `tag`.
void spawn_detached(const Executor& executor, Task<void> task, std::string tag = "runtime");

// Suspends the calling task for `duration`.
Task<void> sleep_for(Clock::duration duration);

}  // namespace kivo
