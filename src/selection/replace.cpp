#include "selection/replace.h"

#include <optional>
#include <thread>

#include "agent/own_tools.h"
#include "context/app.h"
#include "platform/platform.h"
#include "runtime/blocking.h"
#include "selection/clipboard_turn.h"
#include "selection/popover_window.h"
#include "selection/selection_state.h"
#include "util/log.h"

namespace kivo {
namespace {

// Waits up to the timing's limit for the window `id` to have the focus.
bool wait_for_window(Platform& platform, std::uint64_t id, const ReplaceTimings& timings) {
  const auto deadline = Clock::now() + timings.window_wait;
  for (;;) {
    if (const auto window = platform.focused_window(); window && window->id == id) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(timings.window_poll);
  }
}

// Types the selection that was cut back where it stood (the cursor stays there), so that a replacement
// that failed after the cut loses nothing; a failure to type it joins the refusal's causes. Some programs
// (the Athena text widget's, xedit's) take the selection out on Shift+Delete without putting it on the
// clipboard; others cut it and then never take the paste.
void put_back(Platform& platform, const std::string& selected, Error& refused) {
  auto typed = platform.type_text(selected, nullptr);
  if (!typed) refused = Error(refused.message(), std::move(typed).error());
}

bool is(const Status& status, std::string_view message) {
  return !status && status.error().message() == message;
}

// The paste itself, on the blocking pool: its own failure, or none.
std::optional<Error> paste_over(Platform& platform, const CapturedSelection& source, const std::string& text,
                                const ReplaceTimings& timings) {
  std::lock_guard turn(clipboard_turn());
  if (source.window && !wait_for_window(platform, source.window->id, timings))
    return Error(std::string(kSelectionWindowGone));
  Status pasted;
  if (source.source == CaptureSource::none) {
    // Nothing was selected: the text goes in where the cursor is.
    pasted = platform.paste_text_via_clipboard(text);
  } else {
    const std::string& selected = source.record.text;
    if (source.source == CaptureSource::window_selection && platform.selection_in(*source.window) != selected)
      return Error(std::string(kSelectionGone));
    pasted = platform.replace_selection_via_clipboard(text, selected);
    if (is(pasted, kSelectionNotCut)) {
      Error refused = std::move(pasted).error();
      // Other text that the program cut was pasted back already; a selection taken out without reaching
      // the clipboard is typed back.
      const bool other_text_cut = refused.cause() != nullptr && refused.cause()->message() == kOtherTextCut;
      if (!other_text_cut && source.source == CaptureSource::window_selection &&
          platform.selection_in(*source.window) != selected)
        put_back(platform, selected, refused);
      return refused.wrap(std::string(kSelectionNotReplaced));
    }
  }
  if (is(pasted, kPasteNotTaken)) {
    // The window never asked for the text; a selection cut for it is typed back.
    Error refused = std::move(pasted).error();
    const bool cut = source.source != CaptureSource::none;
    if (cut) put_back(platform, source.record.text, refused);
    log_error("selection", cut ? "the cut selection was typed back" : "", refused);
    return refused.wrap(std::string(kResultNotPasted));
  }
  if (!pasted) return std::move(pasted).error();
  return std::nullopt;
}

}  // namespace

Task<Status> copy_result(App& app, std::string text) {
  auto write = [platform = platform_of(app), text = std::move(text)] {
    std::lock_guard turn(clipboard_turn());
    return platform->write_clipboard_text(text);
  };
  auto written = co_await run_blocking(std::move(write));
  if (!written)
    co_return Error(fmt::format("clipboard failed: {}", written.error().message()), written.error());
  co_return Status{};
}

Task<Status> apply_replacement(App& app, std::string text, ReplaceTimings timings) {
  CapturedSelection source;
  if (auto state = app.state<SelectionState>()) source = state->captured();
  // Refused before the popover moves: a terminal's text cannot be replaced in place, and pasting over a
  // selection that was only partly read would lose the rest of it.
  if (source.window && source.window->terminal) co_return Error(std::string(kTerminalNoReplace));
  if (!source.record.supports_replace && !source.record.text.empty())
    co_return Error(std::string(kSelectionCut));

  // The popover gives the focus back to the window whose selection is replaced; if the paste is refused,
  // it comes back where it stood.
  const std::optional<PhysicalPoint> stood = popover_position(app);
  hide_popover(app);

  // The paste's own failure is the body's value; a failure of the blocking task is run_blocking's error.
  auto paste = [platform = platform_of(app), source = std::move(source), text = std::move(text), timings] {
    return paste_over(*platform, source, text, timings);
  };
  auto outcome = co_await run_blocking(std::move(paste));
  if (!outcome) co_return std::move(outcome).error();
  if (*outcome) {
    show_popover_again(app, stood);
    co_return std::move(**outcome);
  }
  co_return Status{};
}

}  // namespace kivo
