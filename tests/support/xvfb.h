// A private X server for tests: `Xvfb -displayfd <fd> -noreset` on a free display, ended when dropped (or
// when the thread that started it ends, should the test be killed).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "util/error.h"

namespace kivo::testing {

class Xvfb {
 public:
  // Starts Xvfb with one screen of `screen` ("WIDTHxHEIGHTxDEPTH") and waits until it takes connections.
  static Result<std::unique_ptr<Xvfb>> start(const std::string& screen = "1280x800x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace kivo::testing
