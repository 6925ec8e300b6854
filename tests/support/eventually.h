// Waiting in a test for something another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kivo::testing {

// Polls `predicate` until it holds or `timeout` passes; answers whether it held.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

}  // namespace kivo::testing
