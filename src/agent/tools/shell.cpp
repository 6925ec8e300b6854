/*
 * Runs one shell command for the model and turns its outcome into JSON. The arguments are checked
 * first, then the process is captured under the given limits, and its output is cleaned and
 * capped. The overload without limits takes a copy of the shared defaults, so changing them does
 * not affect a command already running.
 */
#include "agent/tools/shell.h"

#include <mutex>

#include <fmt/format.h>

#include "agent/tools/command_paths.h"
#include "agent/tools/tool_args.h"
#include "platform/platform.h"
#include "platform/posix_process.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Guards both durations together, so a reader never gets one old and one new.
std::mutex limits_mutex;
ShellLimits limits_in_use;

}  // namespace

ShellLimits default_shell_limits() {
  std::lock_guard lock(limits_mutex);
  return limits_in_use;
}

void set_default_shell_limits(ShellLimits limits) {
  std::lock_guard lock(limits_mutex);
  limits_in_use = limits;
}

CappedText cap_shell_output(std::string text) {
  if (text.size() <= kShellOutputMaxBytes) return {std::move(text), false};
  text.resize(utf8_truncate(text, kShellOutputMaxBytes).size());
  return {std::move(text), true};
}

Result<Json> run_shell(const Json& args, const AllowedRoots& roots, const ShellLimits& limits) {
  KIVO_TRY(std::string command, required_str_arg(args, "command"));
  KIVO_TRY(std::filesystem::path cwd, shell_working_dir(args, roots));
  KIVO_TRY_STATUS(refuse_own_folders_in_command(command, cwd));

  platform::CaptureLimits capture;
  // The extra byte reveals overflow: 20000 ASCII bytes are kept as 16385, then cut to 16384 with
  // `cut` set.
  capture.keep_bytes = kShellOutputMaxBytes + 1;
  capture.time_limit = limits.time_limit;
  capture.poll_interval = kShellPollInterval;
  capture.output_grace = limits.output_grace;
  auto run = platform::run_captured(host_shell_argv(std::move(command)), cwd, capture);
  if (!run) {
    return std::move(run).error().wrap(fmt::format("failed to launch shell in {}", display_path(cwd)));
  }
  if (run->timed_out) {
    return make_error("command timed out after {}s and was killed",
                      std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count());
  }

  // Sanitizing comes before capping because a replacement character takes three bytes and can
  // lengthen the text.
  CappedText out = cap_shell_output(utf8_sanitize(run->out));
  CappedText err = cap_shell_output(utf8_sanitize(run->err));
  return Json{{"exit_code", run->exit_code},
              {"stderr", std::move(err.text)},
              {"stdout", std::move(out.text)},
              {"truncated", out.cut || err.cut}};
}

Result<Json> run_shell(const Json& args, const AllowedRoots& roots) {
  return run_shell(args, roots, default_shell_limits());
}

}  // namespace kivo
