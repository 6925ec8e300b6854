// The asynchronous runtime: an io_context run by a few threads, detached tasks, sleeps.
#pragma once

#include <functional>
#include <memory>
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

// Starts `task` detached on `executor`, logging an escaping exception under `tag`.
void spawn_detached(const Executor& executor, Task<void> task, std::string tag = "runtime");

// Suspends the calling task for `duration`.
Task<void> sleep_for(Clock::duration duration);

}  // namespace kivo
