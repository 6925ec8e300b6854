// The blocking pool: work that may block (files, processes, capture, input, transfers) runs here,
// awaited with `co_await run_blocking(fn)`. A thrown exception becomes an error value.
#pragma once

#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

// The number of threads of the blocking pool.
inline constexpr int kBlockingPoolThreads = 16;

// The process-wide pool of blocking threads.
asio::thread_pool& blocking_pool();

namespace detail {

template <typename R>
struct blocking_result {
  using type = Result<R>;
};
template <typename R>
struct blocking_result<Result<R>> {
  using type = Result<R>;
};

template <typename F>
using blocking_result_t = typename blocking_result<std::invoke_result_t<F&>>::type;

Error error_from_exception(std::exception_ptr error);

template <typename F>
blocking_result_t<F> invoke_catching(F& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    return error_from_exception(std::current_exception());
  }
}

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the outcome:
// fn's Result as it is, any other value wrapped in a Result, an exception as its error. When the caller's
// io_context has been shut down by the time fn returns, the caller is not resumed.
template <typename F>
Task<detail::blocking_result_t<F>> run_blocking(F fn) {
  using R = detail::blocking_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [&fn, executor](auto handler) {
        auto work = asio::make_work_guard(executor);
        asio::post(blocking_pool(), [fn = std::move(fn), handler = std::move(handler), work = std::move(work),
                                     executor, life = context_life(executor)]() mutable {
          R outcome = detail::invoke_catching(fn);
          auto resume = [handler = std::move(handler), outcome = std::move(outcome),
                         work = std::move(work)]() mutable { std::move(handler)(std::move(outcome)); };
          // The awaiting task's io_context may have gone while fn ran (its runtime was destroyed at exit):
          // then the task is never resumed, and what refers to the io_context is kept, not destroyed.
          if (!life->while_alive([&] { asio::post(executor, std::move(resume)); })) {
            keep_forever(std::make_shared<std::tuple<decltype(resume), Executor>>(std::move(resume),
                                                                                  std::move(executor)));
          }
        });
      },
      asio::use_awaitable);
}

}  // namespace kivo
