// A one-shot value: one side sends at most once (from any thread), the other awaits it with a time-out.
// Dropping every sender without sending closes it, which the waiting side sees as `closed`.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/runtime.h"

namespace kivo {

enum class OneShotStatus { value, timed_out, closed };

template <typename T>
struct OneShotOutcome {
  OneShotStatus status = OneShotStatus::closed;
  std::optional<T> value;  // set when status == value
};

template <typename T>
class OneShot {
  struct Shared {
    explicit Shared(const Executor& executor) : channel(executor, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel;
    std::atomic<bool> used{false};
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Delivers `value`; false when a value was already sent through this one-shot.
    bool send(T value) {
      if (!shared_ || shared_->used.exchange(true)) return false;
      // The channel stays open: closing it would discard the buffered value.
      const bool sent = shared_->channel.try_send(boost::system::error_code{}, std::move(value));
      shared_.reset();
      return sent;
    }

    explicit operator bool() const { return shared_ != nullptr; }

   private:
    void close() {
      if (shared_ && !shared_->used.exchange(true)) shared_->channel.close();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Waits until a value arrives, every sender is gone, or `timeout` passes.
    Task<OneShotOutcome<T>> wait(Clock::duration timeout) {
      using namespace asio::experimental::awaitable_operators;
      auto shared = shared_;  // keeps the channel alive across the wait
      if (!shared) co_return OneShotOutcome<T>{OneShotStatus::closed, std::nullopt};
      asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
      auto first = co_await (shared->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (first.index() == 0) {
        auto [error, value] = std::get<0>(std::move(first));
        if (!error) co_return OneShotOutcome<T>{OneShotStatus::value, std::move(value)};
        co_return OneShotOutcome<T>{OneShotStatus::closed, std::nullopt};
      }
      co_return OneShotOutcome<T>{OneShotStatus::timed_out, std::nullopt};
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make(const Executor& executor) {
    auto shared = std::make_shared<Shared>(executor);
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace kivo
