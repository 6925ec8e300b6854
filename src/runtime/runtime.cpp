/*
 * Runs an io_context on a set of threads and starts detached tasks on it. Each io_context can also
 * carry a ContextLife, held by a service and shared with threads outside the runtime. Destroying a
 * Runtime first stops and joins its threads, then destroys the io_context, whose service shutdown
 * ends that life. From then on other threads can no longer hand completions back.
 */
#include "runtime/runtime.h"

#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "util/log.h"

namespace kivo {
namespace {

// Holds an io_context's life; the io_context shuts its services down before it destroys any of them.
class LifeService : public asio::execution_context::service {
 public:
  using key_type = LifeService;
  static asio::execution_context::id id;

  explicit LifeService(asio::execution_context& context) : service(context) {}
  std::shared_ptr<ContextLife> life() const { return life_; }

 private:
  // end() takes the life's mutex, so the shutdown waits for a while_alive call in progress and
  // later calls are turned away.
  void shutdown() override { life_->end(); }

  const std::shared_ptr<ContextLife> life_ = std::make_shared<ContextLife>();
};

asio::execution_context::id LifeService::id;

}  // namespace

// The first call for an io_context creates its LifeService, later ones find the same one; the
// returned pointer may outlive the io_context.
std::shared_ptr<ContextLife> context_life(const Executor& executor) {
  return asio::use_service<LifeService>(asio::query(executor, asio::execution::context)).life();
}

void keep_forever(std::shared_ptr<void> leftover) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>();  // never destroyed
  std::lock_guard lock(mutex);
  kept->push_back(std::move(leftover));
}

// The work guard keeps run() from returning while no task is pending.
Runtime::Runtime(unsigned threads) : work_(io_.get_executor()) {
  // With no thread at all, spawned tasks would never run.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::spawn(Task<void> task, std::string tag) {
  spawn_detached(executor(), std::move(task), std::move(tag));
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) {
      // A thread cannot join itself, so when a task calls stop() its own thread is detached.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
  threads_.clear();
}

void spawn_detached(const Executor& executor, Task<void> task, std::string tag) {
  asio::co_spawn(executor, std::move(task), [tag = std::move(tag)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log_line(tag, fmt::format("task failed: {}", e.what()));
    } catch (...) {
      log_line(tag, "task failed");
    }
  });
}

Task<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kivo
