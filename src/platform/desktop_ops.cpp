#include "platform/desktop_ops.h"

#include <array>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "util/utf8.h"

namespace kivo {
namespace {

void wait(Clock::duration duration) {
  if (duration > Clock::duration::zero()) std::this_thread::sleep_for(duration);
}

// The clipboard as it was: its text, and whether it held anything at all.
struct ClipboardBefore {
  std::optional<std::string> text;
  bool held = false;
};

ClipboardBefore look_at(ClipboardAccess& clipboard) {
  ClipboardBefore before{clipboard.read_text(), false};
  before.held = before.text.has_value() || clipboard.held();
  return before;
}

// Leaves the clipboard as it was when it goes out of scope, on every path: its earlier text is put back; a
// clipboard that held nothing is emptied again. Content other than text cannot be put back: whatever
// the clipboard holds then stays.
class RestoreClipboard {
 public:
  RestoreClipboard(ClipboardAccess& clipboard, ClipboardBefore before)
      : clipboard_(clipboard), before_(std::move(before)) {}
  ~RestoreClipboard() {
    if (before_.text) {
      (void)clipboard_.write_text(*before_.text);
    } else if (!before_.held) {
      clipboard_.clear();
    }
  }
  RestoreClipboard(const RestoreClipboard&) = delete;
  RestoreClipboard& operator=(const RestoreClipboard&) = delete;

 private:
  ClipboardAccess& clipboard_;
  ClipboardBefore before_;
};

Status wrap_failure(Status status, std::string_view message) {
  if (status) return status;
  return std::move(status).error().wrap(std::string(message));
}

bool blank(std::string_view text) {
  return unicode_trim(text).empty();
}

}  // namespace

Status move_mouse_with(const InputFactory& input, std::int32_t x, std::int32_t y) {
  KIVO_TRY(auto synthesis, input());
  return wrap_failure(synthesis->move_mouse(x, y), kMoveMouseFailed);
}

Status click_mouse_with(const InputFactory& input, bool right, bool double_click,
                        const DesktopTimings& timings) {
  KIVO_TRY(auto synthesis, input());
  const MouseButton button = right ? MouseButton::right : MouseButton::left;
  KIVO_TRY_STATUS(wrap_failure(synthesis->button(button, KeyAction::click), kClickFailed));
  if (!double_click) return {};
  wait(timings.double_click_gap);
  return wrap_failure(synthesis->button(button, KeyAction::click), kClickFailed);
}

Status scroll_wheel_with(const InputFactory& input, std::int32_t amount) {
  KIVO_TRY(auto synthesis, input());
  return wrap_failure(synthesis->wheel(amount), kScrollFailed);
}

Result<std::size_t> type_text_with(const InputFactory& input, std::string_view text,
                                   const StopRequested& stop) {
  KIVO_TRY(auto synthesis, input());
  auto typed = synthesis->text(text, stop);
  if (typed) return typed;
  // The model and the user learn which character could not be typed, or how far the text got.
  Error why = std::move(typed).error();
  std::string message = fmt::format("{}: {}", kTypeTextFailed, why.message());
  return Error(std::move(message), std::move(why));
}

Status press_key_combo_with(const InputFactory& input, std::string_view combo) {
  KIVO_TRY(const std::vector<Key> keys, keys_of_combo(combo));
  KIVO_TRY(auto synthesis, input());
  for (const Key& key : keys)
    KIVO_TRY_STATUS(wrap_failure(synthesis->key(key, KeyAction::press), kKeyPressFailed));
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    KIVO_TRY_STATUS(wrap_failure(synthesis->key(*key, KeyAction::release), kKeyReleaseFailed));
  return {};
}

Status press_with_modifier(InputSynthesis& input, NamedKey modifier, NamedKey key,
                           const DesktopTimings& timings) {
  constexpr std::array<NamedKey, 4> kHeld{NamedKey::alt, NamedKey::shift, NamedKey::meta, NamedKey::control};
  for (NamedKey held : kHeld)
    KIVO_TRY_STATUS(input.key(Key{held}, KeyAction::release));
  wait(timings.modifier_settle);
  KIVO_TRY_STATUS(input.key(Key{modifier}, KeyAction::press));
  KIVO_TRY_STATUS(input.key(Key{key}, KeyAction::click));
  return input.key(Key{modifier}, KeyAction::release);
}

Status press_modifier_insert(InputSynthesis& input, NamedKey modifier, const DesktopTimings& timings) {
  return press_with_modifier(input, modifier, NamedKey::insert, timings);
}

namespace {

// One keystroke of `modifier` + `key` on an instance of its own, dropped (no key left down) before it
// returns.
Status stroke(const InputFactory& input, NamedKey modifier, NamedKey key, const DesktopTimings& timings) {
  KIVO_TRY(auto synthesis, input());
  return press_with_modifier(*synthesis, modifier, key, timings);
}

// Pastes the text just placed on the clipboard with Shift+Insert; returns once the program took it, or
// fails with kPasteNotTaken when the reader wait ran out.
Status paste_placed(ClipboardAccess& clipboard, const InputFactory& input, const DesktopTimings& timings) {
  wait(timings.paste_settle);
  KIVO_TRY_STATUS(stroke(input, NamedKey::shift, NamedKey::insert, timings));
  wait(timings.after_paste);
  if (!clipboard.wait_for_reader(timings.paste_reader_wait)) return Error(std::string(kPasteNotTaken));
  return {};
}

}  // namespace

Result<std::string> copy_selection_with(ClipboardAccess& clipboard, const InputFactory& input,
                                        const DesktopTimings& timings) {
  std::string copied;
  {
    // The clipboard is put back as it was on every path from here on, failures included.
    RestoreClipboard restore(clipboard, look_at(clipboard));
    clipboard.clear();
    KIVO_TRY_STATUS(stroke(input, NamedKey::control, NamedKey::insert, timings));
    if (clipboard.wait_until_held(timings.copy_settle))
      copied = clipboard.read_text().value_or(std::string());
  }
  if (blank(copied)) return Error(std::string(kNoTextSelection));
  return copied;
}

Status paste_text_with(ClipboardAccess& clipboard, const InputFactory& input, std::string_view text,
                       const DesktopTimings& timings) {
  ClipboardBefore before = look_at(clipboard);
  // Until the text is placed, the clipboard is untouched: a failure to place it changes nothing.
  KIVO_TRY_STATUS(clipboard.write_text(text));
  RestoreClipboard restore(clipboard, std::move(before));
  return paste_placed(clipboard, input, timings);
}

Status replace_selection_with(ClipboardAccess& clipboard, const InputFactory& input, std::string_view text,
                              std::string_view selected, const DesktopTimings& timings) {
  RestoreClipboard restore(clipboard, look_at(clipboard));
  clipboard.clear();
  KIVO_TRY_STATUS(stroke(input, NamedKey::shift, NamedKey::del, timings));
  std::optional<std::string> cut;
  if (clipboard.wait_until_held(timings.cut_settle)) cut = clipboard.read_text();
  if (cut != selected) {
    if (cut && !cut->empty()) {
      // Something else was cut: the program's own clipboard puts it back where it was.
      (void)stroke(input, NamedKey::shift, NamedKey::insert, timings);
      wait(timings.after_paste);
      return Error(std::string(kSelectionNotCut), Error(std::string(kOtherTextCut)));
    }
    return Error(std::string(kSelectionNotCut));
  }
  KIVO_TRY_STATUS(clipboard.write_text(text));
  return paste_placed(clipboard, input, timings);
}

}  // namespace kivo
