// run_shell: one command line run by the platform's shell in a folder inside the allowed roots, with no
// input, its two output streams captured and capped, and a time limit that ends everything it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "agent/tools/sandbox.h"
#include "util/error.h"
#include "util/json.h"
#include "util/time.h"

namespace kivo {

// Each output text is cut to this many bytes (one byte fewer than is kept of each stream).
inline constexpr std::size_t kShellOutputMaxBytes = 16384;
// A command still running after this long is killed, with every process of its group.
inline constexpr Clock::duration kShellTimeLimit = std::chrono::seconds(120);
// How often the command is asked whether it has ended.
inline constexpr Clock::duration kShellPollInterval = std::chrono::milliseconds(40);
// After the command has ended, how long processes it left in the background may keep its output open.
inline constexpr Clock::duration kShellOutputGrace = std::chrono::seconds(2);

struct ShellLimits {
  Clock::duration time_limit = kShellTimeLimit;
  Clock::duration output_grace = kShellOutputGrace;
};

// The limits execute_tool runs commands with (tests shorten them).
ShellLimits default_shell_limits();
void set_default_shell_limits(ShellLimits limits);

struct CappedText {
  std::string text;
  bool cut = false;
};

// A text of at most kShellOutputMaxBytes bytes unchanged; a longer one cut at the last character boundary
// at or below that, with `cut` set.
CappedText cap_shell_output(std::string text);

// Runs "command" in "cwd" (or the first root) and returns {"exit_code", "stderr", "stdout", "truncated"}.
// A command that fails is a result, not an error; the errors are the argument and sandbox messages,
// "failed to launch shell in {folder}", the system's text when the process cannot be watched, and
// "command timed out after {}s and was killed".
Result<Json> run_shell(const Json& args, const AllowedRoots& roots, const ShellLimits& limits);
Result<Json> run_shell(const Json& args, const AllowedRoots& roots);

}  // namespace kivo
