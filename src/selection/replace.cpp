#include "selection/replace.h"

#include <optional>
#include <thread>

#include "agent/own_tools.h"
#include "app/app.h"
#include "platform/platform.h"
#include "runtime/blocking.h"
#include "selection/popover_window.h"
#include "selection/selection_state.h"

namespace kivo {
namespace {

// Waits up to the timing's limit for `program` to be the foreground program.
bool wait_for_foreground(Platform& platform, const std::string& program, const ReplaceTimings& timings) {
  const auto deadline = Clock::now() + timings.foreground_wait;
  for (;;) {
    if (platform.foreground_exe_name() == program) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(timings.foreground_poll);
  }
}

}  // namespace

Task<Status> copy_result(App& app, std::string text) {
  auto write = [platform = platform_of(app), text = std::move(text)] {
    return platform->write_clipboard_text(text);
  };
  auto written = co_await run_blocking(std::move(write));
  if (!written)
    co_return Error(fmt::format("clipboard failed: {}", written.error().message()), written.error());
  co_return Status{};
}

Task<Status> apply_replacement(App& app, std::string text, ReplaceTimings timings) {
  // The popover gives the focus back to the program whose selection is replaced.
  hide_popover(app);
  std::optional<std::string> source;
  if (auto state = app.state<SelectionState>()) source = state->source_program();

  // The paste's own failure is the body's value; a failure of the blocking task is run_blocking's error.
  auto paste = [platform = platform_of(app), text = std::move(text), source = std::move(source),
                timings]() -> std::optional<Error> {
    if (source && !wait_for_foreground(*platform, *source, timings))
      return Error(std::string(kSelectionProgramGone));
    auto pasted = platform->paste_text_via_clipboard(text);
    if (!pasted) return std::move(pasted).error();
    return std::nullopt;
  };
  auto outcome = co_await run_blocking(std::move(paste));
  if (!outcome) co_return std::move(outcome).error();
  if (*outcome) {
    Shell& shell = app.shell();
    if (shell.has_window("popover")) {
      (void)shell.show_window("popover");
      (void)shell.focus_window("popover");
    }
    co_return std::move(**outcome);
  }
  co_return Status{};
}

}  // namespace kivo
