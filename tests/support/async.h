// Runs a task to completion from a test thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.h"

namespace kivo::testing {

// Runs `task` on `runtime` and blocks until it ends; rethrows its exception. Fails the wait after `limit`.
template <typename T>
T run_task(Runtime& runtime, Task<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  if constexpr (std::is_void_v<T>) {
    auto future = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready)
      throw std::runtime_error("task did not finish in time");
    future.get();
  } else {
    // Results need not be default-constructible: the value travels through an optional.
    auto slot = std::make_shared<std::optional<T>>();
    auto wrapper = [](Task<T> inner, std::shared_ptr<std::optional<T>> out) -> Task<void> {
      out->emplace(co_await std::move(inner));
    };
    auto future = asio::co_spawn(runtime.executor(), wrapper(std::move(task), slot), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready)
      throw std::runtime_error("task did not finish in time");
    future.get();
    return std::move(**slot);
  }
}

}  // namespace kivo::testing
