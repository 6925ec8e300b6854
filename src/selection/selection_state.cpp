#include "selection/selection_state.h"

#include "util/utf8.h"

namespace kivo {

void to_json(OrderedJson& out, const SelectionRecord& record) {
  out = OrderedJson::object();
  out["text"] = record.text;
  out["error"] = record.error ? OrderedJson(*record.error) : OrderedJson(nullptr);
  out["supports_replace"] = record.supports_replace;
  out["office_app"] = record.office_app ? OrderedJson(*record.office_app) : OrderedJson(nullptr);
}

std::optional<std::string> office_app_of(const std::optional<std::string>& program) {
  if (program == "excel.exe") return "excel";
  if (program == "winword.exe") return "word";
  return std::nullopt;
}

CapturedSelection capture_selection(Platform& platform, const std::optional<CapturedSelection>& on_screen) {
  // Asked first, while the program that holds the selection still has the focus.
  const std::optional<std::string> program = platform.foreground_exe_name();
  std::optional<FocusedWindow> window = platform.focused_window();
  // While the popover is on screen, a trigger is about what it shows: when the popover has the focus, and
  // when the window it was opened over is still named as focused because the window manager has not yet
  // moved the focus; the keys already go to the popover then, and a copy keystroke would find nothing.
  if (window && on_screen && on_screen->window && (window->own || window->id == on_screen->window->id))
    return *on_screen;
  CapturedSelection captured{.record = {.office_app = office_app_of(program)}, .window = window};
  SelectionRecord& record = captured.record;
  record.supports_replace = true;

  std::optional<std::string> text;
  if (captured.window) {
    if (auto held = platform.selection_in(*captured.window); held && !unicode_trim(*held).empty()) {
      text = std::move(held);
      captured.source = CaptureSource::window_selection;
    } else if (captured.window->terminal) {
      // Keys sent to a terminal become input to its shell: what it does not show as selected is nothing.
      return captured;
    }
  }
  if (!text) {
    auto copied = platform.copy_selection_via_clipboard();
    if (!copied) {
      if (copied.error().message() != kNoTextSelection) record.error = copied.error().message();
      return captured;
    }
    text = std::move(*copied);
    captured.source = CaptureSource::copy_keystroke;
  }
  const std::string_view kept = utf8_truncate(*text, kMaxSelectionBytes);
  // Pasting an answer over a selection that was only partly read would lose the rest of it.
  record.supports_replace = kept.size() == text->size();
  record.text = std::string(kept);
  return captured;
}

}  // namespace kivo
