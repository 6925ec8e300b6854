#include "support/fake_platform.h"

#include <fmt/format.h>

namespace kivo::testing {

Status FakePlatform::start_process(std::string_view name) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("start_process {}", name));
  if (const auto it = failing_launches_.find(std::string(name)); it != failing_launches_.end())
    return it->second;
  return {};
}

Status FakePlatform::open_path(std::string_view path) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("open_path {}", path));
  if (const auto it = failing_opens_.find(std::string(path)); it != failing_opens_.end()) return it->second;
  return {};
}

void FakePlatform::fail_launch(const std::string& name) {
  std::lock_guard lock(mutex_);
  failing_launches_.insert_or_assign(name, Error(fmt::format("could not launch '{}'", name)));
}

void FakePlatform::fail_open(const std::string& path, Error error) {
  std::lock_guard lock(mutex_);
  failing_opens_.insert_or_assign(path, std::move(error));
}

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace kivo::testing
