// Starting programs on a POSIX host, always from an argument vector and never through a command string:
// a command whose output is captured (in a process group of its own, so a time-out can end everything it
// started), and programs launched to live on their own after the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/time.h"

namespace kivo::platform {

struct CaptureLimits {
  // Bytes kept of each output stream. Whatever the command writes beyond that is still read, and dropped,
  // so the command never meets a closed pipe.
  std::size_t keep_bytes = 16385;
  // Still running after this long: the whole process group is killed.
  Clock::duration time_limit = std::chrono::seconds(120);
  // How often the process is asked whether it has ended.
  Clock::duration poll_interval = std::chrono::milliseconds(40);
  // Once the process has ended, how long to go on reading output that processes it left behind may still
  // write; the streams are then abandoned.
  Clock::duration output_grace = std::chrono::seconds(2);
};

struct CapturedRun {
  bool timed_out = false;  // killed at the time limit; nothing else is set
  int exit_code = 0;       // the exit status, or 128 + the signal number when a signal ended it
  std::string out;         // the first keep_bytes bytes of standard output
  std::string err;         // the first keep_bytes bytes of standard error
};

// Runs `argv` (argv[0] an absolute path) in `cwd`, in a new process group, with standard input from
// /dev/null and both output streams captured, and waits for it within `limits`. Fails with the system's
// text when the process cannot be started (also when `cwd` cannot be entered) or its state cannot be
// read.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                 const CaptureLimits& limits);

// The file a program name stands for, as the system looks it up: a name containing "/" as it is,
// otherwise the first executable regular file of that name in a folder of PATH. Fails with the system's
// text ("No such file or directory (os error 2)") when there is none.
Result<std::filesystem::path> find_program(std::string_view name);

struct LaunchOutcome {
  enum class State {
    not_started,  // the program could not be found or executed; `cause` says why
    exited,       // it ended within the wait, with `exit_code`
    running,      // it was started and still runs (always so when the wait is zero)
  };
  State state = State::running;
  int exit_code = 0;
  Error cause;
};

// Starts `argv` (argv[0] looked up with find_program) detached: in a session of its own, never left as a
// child of this process, with standard input and output on /dev/null and standard error inherited.
// Returns once it has started, or once it has ended when that happens within `wait_for_exit`. Fails only
// when the launch itself cannot be carried out (no pipe, no process).
Result<LaunchOutcome> launch_detached(const std::vector<std::string>& argv, Clock::duration wait_for_exit);

}  // namespace kivo::platform
