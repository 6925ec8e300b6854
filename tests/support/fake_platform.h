// A recording fake of the Platform seam: every launch and open is recorded in order and succeeds, unless
// the test made that name or path fail.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kivo::testing {

class FakePlatform : public Platform {
 public:
  Status start_process(std::string_view name) override;
  Status open_path(std::string_view path) override;

  // Starting `name` fails with "could not launch '{name}'".
  void fail_launch(const std::string& name);
  // Opening `path` fails with `error`.
  void fail_open(const std::string& path, Error error);

  // Every call so far, as "start_process <name>" or "open_path <path>".
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, Error> failing_launches_;
  std::map<std::string, Error> failing_opens_;
};

}  // namespace kivo::testing
