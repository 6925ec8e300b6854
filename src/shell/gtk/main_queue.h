// The main thread's queue: closures posted from any thread run on the GTK main loop in the order posted.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace kivo {

class MainQueue {
 public:
  // The calling thread becomes the main thread.
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues `fn` and wakes the main loop. After stop() the closure is dropped.
  void post(std::function<void()> fn);
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `fn` on the main thread and waits for its value: at once when called there, otherwise through the
  // queue. Nothing when the loop stopped before running it.
  template <typename F>
  auto call(F&& fn) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (is_main_thread()) return std::optional<R>(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([promise, &fn] { promise->set_value(fn()); });
    try {
      return std::optional<R>(future.get());
    } catch (const std::future_error&) {  // dropped unrun: the loop has stopped
      return std::nullopt;
    }
  }

  // Drops every queued closure and every later one (callers waiting in call() are released).
  void stop();

  // Main thread, before the first post: `fn` runs after each batch of closures.
  void after_each_batch(std::function<void()> fn) { after_batch_ = std::move(fn); }

 private:
  static int drain(void* self);

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool stopped_ = false;
  unsigned source_ = 0;
  std::function<void()> after_batch_;
};

}  // namespace kivo
