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

// Puts the clipboard's saved text back when it goes out of scope, on every path. Without saved text the
// clipboard keeps what it holds.
class RestoreClipboard {
 public:
  RestoreClipboard(ClipboardAccess& clipboard, std::optional<std::string> saved)
      : clipboard_(clipboard), saved_(std::move(saved)) {}
  ~RestoreClipboard() {
    if (saved_) (void)clipboard_.write_text(*saved_);
  }
  RestoreClipboard(const RestoreClipboard&) = delete;
  RestoreClipboard& operator=(const RestoreClipboard&) = delete;

 private:
  ClipboardAccess& clipboard_;
  std::optional<std::string> saved_;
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

Status press_modifier_insert(InputSynthesis& input, NamedKey modifier, const DesktopTimings& timings) {
  constexpr std::array<NamedKey, 4> kHeld{NamedKey::alt, NamedKey::shift, NamedKey::meta, NamedKey::control};
  for (NamedKey held : kHeld)
    KIVO_TRY_STATUS(input.key(Key{held}, KeyAction::release));
  wait(timings.modifier_settle);
  KIVO_TRY_STATUS(input.key(Key{modifier}, KeyAction::press));
  KIVO_TRY_STATUS(input.key(Key{NamedKey::insert}, KeyAction::click));
  return input.key(Key{modifier}, KeyAction::release);
}

Result<std::string> copy_selection_with(ClipboardAccess& clipboard, const InputFactory& input,
                                        const DesktopTimings& timings) {
  std::string copied;
  {
    // The saved text goes back on every path from here on, failures included.
    RestoreClipboard restore(clipboard, clipboard.read_text());
    clipboard.clear();
    KIVO_TRY(auto synthesis, input());
    KIVO_TRY_STATUS(press_modifier_insert(*synthesis, NamedKey::control, timings));
    synthesis.reset();  // no key stays down while the application copies
    wait(timings.copy_settle);
    copied = clipboard.read_text().value_or(std::string());
  }
  if (blank(copied)) return Error(std::string(kNoTextSelection));
  return copied;
}

Status paste_text_with(ClipboardAccess& clipboard, const InputFactory& input, std::string_view text,
                       const DesktopTimings& timings) {
  std::optional<std::string> saved = clipboard.read_text();
  KIVO_TRY_STATUS(clipboard.write_text(text));
  RestoreClipboard restore(clipboard, std::move(saved));
  wait(timings.paste_settle);
  KIVO_TRY(auto synthesis, input());
  KIVO_TRY_STATUS(press_modifier_insert(*synthesis, NamedKey::shift, timings));
  synthesis.reset();
  wait(timings.after_paste);
  clipboard.wait_for_reader(timings.paste_reader_wait);
  return {};
}

}  // namespace kivo
