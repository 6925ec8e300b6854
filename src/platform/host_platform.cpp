/*
 * Starts programs and opens paths through launch_detached, and answers the operations that need a
 * display with one shared error or with an empty optional. Both launching methods sort the outcome
 * the same way: the launch call itself failed, the program did not start, or it exited with a
 * nonzero status. Whatever remains, including a program still running, counts as success. The free
 * functions at the end give callers the shared platform object, the POSIX shell and prompt facts,
 * and the shell's argument vector.
 */
#include "platform/host_platform.h"

#include <fmt/format.h>

#include "platform/keys.h"
#include "platform/posix_process.h"
#include "platform/prompt_facts.h"

namespace kivo {
namespace {

constexpr std::string_view kLauncherFailed = "failed to run Start-Process";
constexpr std::string_view kDesktopOpener = "xdg-open";

// The message tells the user what is needed and the cause says why; the same Error converts to
// Status and to each Result type returned below.
Error no_desktop() {
  return Error(std::string(kNeedsX11Session), Error("this build has no X11 platform layer"));
}

}  // namespace

Status HostPlatform::start_process(std::string_view name) {
  // The whole name is one element of the vector, so "gedit a.txt" is passed on as a single program
  // name, not as a program and its argument.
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
  // An exit status of 3, for example, gives "could not open '/tmp/a'" with the cause "xdg-open
  // exited with status 3".
  if (outcome->state == State::exited && outcome->exit_code != 0) {
    return Error(fmt::format("could not open '{}'", path),
                 Error(fmt::format("{} exited with status {}", kDesktopOpener, outcome->exit_code)));
  }
  return {};
}

Status HostPlatform::move_mouse(std::int32_t, std::int32_t) {
  return no_desktop();
}

Status HostPlatform::click_mouse(bool, bool) {
  return no_desktop();
}

Status HostPlatform::scroll_wheel(std::int32_t) {
  return no_desktop();
}

Result<std::size_t> HostPlatform::type_text(std::string_view, const StopRequested&) {
  return no_desktop();
}

// "ctrl+foo" fails with "unknown key 'foo'", while "ctrl+c" gets as far as the missing desktop.
Status HostPlatform::press_key_combo(std::string_view combo) {
  // The combination is read first, as everywhere: a bad one is reported as such.
  KIVO_TRY_STATUS(keys_of_combo(combo));
  return no_desktop();
}

Result<std::string> HostPlatform::copy_selection_via_clipboard() {
  return no_desktop();
}

Status HostPlatform::paste_text_via_clipboard(std::string_view) {
  return no_desktop();
}

Status HostPlatform::write_clipboard_text(std::string_view) {
  return no_desktop();
}

Status HostPlatform::replace_selection_via_clipboard(std::string_view, std::string_view) {
  return no_desktop();
}

Status HostPlatform::hand_clipboard_over() {
  return {};  // nothing was ever put on a clipboard
}

std::optional<FocusedWindow> HostPlatform::focused_window() {
  return std::nullopt;
}

std::optional<std::string> HostPlatform::selection_in(const FocusedWindow&) {
  return std::nullopt;
}

std::optional<std::string> HostPlatform::foreground_exe_name() {
  return std::nullopt;
}

Result<CapturedImage> HostPlatform::capture_screen() {
  return no_desktop();
}

Result<ScreenRect> HostPlatform::screen_rect() {
  return no_desktop();
}

// The static is built once, on the first call, even when threads race for it, and it keeps its own
// reference, so the object outlives the callers' copies.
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

// The command stays one argument that sh parses itself, so pipes and quotes in it work, and
// quoting embedded values is up to whoever builds it.
std::vector<std::string> host_shell_argv(std::string command) {
  return {"/bin/sh", "-c", std::move(command)};
}

}  // namespace kivo
