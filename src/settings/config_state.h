// The managed settings state: the live `AppConfig` behind a reader-writer lock. Readers copy what they
// need and let go at once; only set_config replaces the record, whole.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "settings/config.h"

namespace kivo {

class ConfigState {
 public:
  explicit ConfigState(AppConfig initial) : config_(std::move(initial)) {}

  // A copy of the live record.
  AppConfig get() const {
    std::shared_lock lock(mutex_);
    return config_;
  }

  // Runs `fn` on the live record under the read lock and returns what it returns (copy out what you
  // need; never keep a reference past the call, never wait inside it).
  template <typename F>
  auto read(F&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(fn)(static_cast<const AppConfig&>(config_));
  }

  // Replaces the live record whole and returns the one it replaced.
  AppConfig replace(AppConfig next) {
    std::unique_lock lock(mutex_);
    std::swap(config_, next);
    return next;
  }

 private:
  mutable std::shared_mutex mutex_;
  AppConfig config_;
};

}  // namespace kivo
