#include "platform/host_platform.h"

#include <fmt/format.h>

#include "platform/posix_process.h"
#include "platform/prompt_facts.h"

namespace kivo {
namespace {

constexpr std::string_view kLauncherFailed = "failed to run Start-Process";
constexpr std::string_view kDesktopOpener = "xdg-open";

}  // namespace

Status HostPlatform::start_process(std::string_view name) {
  auto outcome = platform::launch_detached({std::string(name)}, Clock::duration::zero());
  if (!outcome) return std::move(outcome).error().wrap(std::string(kLauncherFailed));
  using State = platform::LaunchOutcome::State;
  if (outcome->state == State::not_started)
    return outcome->cause.wrap(fmt::format("could not launch '{}'", name));
  if (outcome->state == State::exited && outcome->exit_code != 0) {
    return Error(fmt::format("could not launch '{}'", name),
                 Error(fmt::format("exited with status {}", outcome->exit_code)));
  }
  return {};
}

Status HostPlatform::open_path(std::string_view path) {
  auto outcome = platform::launch_detached({std::string(kDesktopOpener), std::string(path)}, opener_wait_);
  if (!outcome) return std::move(outcome).error().wrap(std::string(kLauncherFailed));
  using State = platform::LaunchOutcome::State;
  if (outcome->state == State::not_started) {
    return Error(fmt::format("could not open '{}'", path), outcome->cause.wrap(std::string(kDesktopOpener)));
  }
  if (outcome->state == State::exited && outcome->exit_code != 0) {
    return Error(fmt::format("could not open '{}'", path),
                 Error(fmt::format("{} exited with status {}", kDesktopOpener, outcome->exit_code)));
  }
  return {};
}

std::shared_ptr<Platform> host_platform() {
  static const std::shared_ptr<Platform> platform = std::make_shared<HostPlatform>();
  return platform;
}

const ShellFacts& host_shell_facts() {
  return kPosixShellFacts;
}

const PromptFacts& host_prompt_facts() {
  return posix_prompt_facts();
}

std::vector<std::string> host_shell_argv(std::string command) {
  return {"/bin/sh", "-c", std::move(command)};
}

}  // namespace kivo
