// The pending update as every window sees it, and the managed state that holds the last check's answer.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "context/app.h"
#include "util/json.h"

namespace kivo {

inline constexpr std::string_view kUpdateStatusEvent = "update-status";

struct UpdateInfo {
  std::string current_version;
  std::string latest_version;
  bool operator==(const UpdateInfo&) const = default;
};

void to_json(OrderedJson& out, const UpdateInfo& value);

// The last update check's answer: a pending update, or none. Only the check loop replaces it.
class UpdateState {
 public:
  std::optional<UpdateInfo> get() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  bool pending() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
  }
  void set(std::optional<UpdateInfo> next) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateInfo> pending_;
};

// The pending update, or null (also when no UpdateState is registered).
OrderedJson get_update_status(const App& app);

// Whether an update is pending; false when no UpdateState is registered.
bool update_pending(const App& app);

}  // namespace kivo
