#include "selection/selection_state.h"

#include "platform/platform.h"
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

CapturedSelection capture_selection(Platform& platform) {
  // Asked first, while the program that holds the selection still has the focus.
  CapturedSelection captured{.source_program = platform.foreground_exe_name()};
  SelectionRecord& record = captured.record;
  record.office_app = office_app_of(captured.source_program);
  record.supports_replace = true;

  auto copied = platform.copy_selection_via_clipboard();
  if (copied) {
    const std::string_view kept = utf8_truncate(*copied, kMaxSelectionBytes);
    // Pasting an answer over a selection that was only partly read would lose the rest of it.
    record.supports_replace = kept.size() == copied->size();
    record.text = std::string(kept);
  } else if (copied.error().message() != kNoTextSelection) {
    record.error = copied.error().message();
  }
  return captured;
}

}  // namespace kivo
