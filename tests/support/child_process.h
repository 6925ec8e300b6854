// A program a test starts and talks to by lines: standard input and output are pipes, standard error goes
// to the test's. It runs in a process group of its own, which is ended when the object goes (or when the
// thread that started it ends, should the test be killed).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/time.h"

namespace kivo::testing {

class ChildProcess {
 public:
  // argv[0] is looked up on PATH.
  static Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes `line` and a line feed to the program's standard input.
  Status write_line(std::string_view line);
  // The program's next line of output (without the line feed), or none when none came within `timeout`
  // or the program closed its output.
  std::optional<std::string> read_line(Clock::duration timeout);
  // Whether the program still runs.
  bool running();

 private:
  ChildProcess(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  pid_t pid_;
  int in_;
  int out_;
  std::string pending_;
  bool reaped_ = false;
};

}  // namespace kivo::testing
