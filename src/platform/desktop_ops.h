// The desktop operations of the Platform seam, written once over two small primitives that each platform
// layer provides: an input-synthesis instance (one per operation) and access to the clipboard's text.
// The order of the steps, the waits and the clipboard's save and restore live here; how a key or a
// clipboard request reaches the system lives in the platform layer (platform/linux for X11).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keys.h"
#include "platform/platform.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

inline constexpr std::string_view kKeyPressFailed = "key press failed";
inline constexpr std::string_view kKeyReleaseFailed = "key release failed";

// One input-synthesis instance: made for one operation and dropped at its end. Dropping it releases every
// key it still holds down. Errors are the input layer's own.
class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;
  virtual Status move_mouse(std::int32_t x, std::int32_t y) = 0;
  virtual Status button(MouseButton button, KeyAction action) = 0;
  // Vertical wheel notches, positive down; 0 turns nothing.
  virtual Status wheel(std::int32_t notches) = 0;
  // Types the characters of `text` in order, in pieces between which `stop` (when given) is asked; gives
  // how many characters were typed.
  virtual Result<std::size_t> text(std::string_view text, const StopRequested& stop) = 0;
  virtual Status key(const Key& key, KeyAction action) = 0;
};

// Makes an instance; fails with "failed to initialize input synthesis" (the cause says why) or, where
// there is no desktop to act on at all, with kNeedsX11Session.
using InputFactory = std::function<Result<std::unique_ptr<InputSynthesis>>()>;

// The clipboard's text.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // The text on the clipboard; none when it holds no text or cannot be read in time.
  virtual std::optional<std::string> read_text() = 0;
  // Whether the clipboard holds anything at all (text or other content).
  virtual bool held() = 0;
  // Returns once the clipboard holds something, or after `at_most`; whether it does.
  virtual bool wait_until_held(Clock::duration at_most) = 0;
  // Leaves the clipboard empty; a failure is ignored.
  virtual void clear() = 0;
  // Puts `text` on the clipboard. Error: the clipboard's own.
  virtual Status write_text(std::string_view text) = 0;
  // Called after a paste's keystroke and wait: returns true once the text last written was taken by a
  // reader, false when none asked for it within `at_most`. Where the system keeps the clipboard's data
  // itself there is nothing to wait for, and nothing to learn: true.
  virtual bool wait_for_reader(Clock::duration /*at_most*/) { return true; }
};

// The waits of the operations; tests shorten them.
struct DesktopTimings {
  Clock::duration double_click_gap = std::chrono::milliseconds(40);
  Clock::duration modifier_settle = std::chrono::milliseconds(30);  // modifiers released -> Insert
  // How long a program has to put its selection on the clipboard after Control+Insert (a copy); it is read
  // as soon as it is there.
  Clock::duration copy_settle = std::chrono::milliseconds(500);
  Clock::duration paste_settle = std::chrono::milliseconds(300);  // text placed -> Shift+Insert
  Clock::duration after_paste = std::chrono::milliseconds(180);   // Shift+Insert -> restore
  // How much longer a paste waits for the target to take the text before the earlier text goes back (a
  // busy program can take a while to get to the keystroke); a paste not taken by then failed.
  Clock::duration paste_reader_wait = std::chrono::seconds(3);
  // How long a program has to put what Shift+Delete cut on the clipboard before a replacement gives up: the
  // selection is known to be there, so a busy program is given longer than a copy that may find nothing.
  Clock::duration cut_settle = std::chrono::milliseconds(1500);
};

Status move_mouse_with(const InputFactory& input, std::int32_t x, std::int32_t y);
Status click_mouse_with(const InputFactory& input, bool right, bool double_click,
                        const DesktopTimings& timings);
Status scroll_wheel_with(const InputFactory& input, std::int32_t amount);
// The input layer's reason is part of the message: "type_text failed: {why}".
Result<std::size_t> type_text_with(const InputFactory& input, std::string_view text,
                                   const StopRequested& stop);
Status press_key_combo_with(const InputFactory& input, std::string_view combo);

// Releases Alt, Shift, Meta and Control (in this order), waits, then presses `modifier`, clicks `key` and
// releases `modifier`. The first failing step ends it with the input layer's error.
Status press_with_modifier(InputSynthesis& input, NamedKey modifier, NamedKey key,
                           const DesktopTimings& timings);

// press_with_modifier with Insert: Control+Insert copies, Shift+Insert pastes.
Status press_modifier_insert(InputSynthesis& input, NamedKey modifier, const DesktopTimings& timings);

Result<std::string> copy_selection_with(ClipboardAccess& clipboard, const InputFactory& input,
                                        const DesktopTimings& timings);
// Places `text` on the clipboard and pastes it with Shift+Insert; kPasteNotTaken when no program asked for
// it within the timings' reader wait. The clipboard is left as it was once the text was placed.
Status paste_text_with(ClipboardAccess& clipboard, const InputFactory& input, std::string_view text,
                       const DesktopTimings& timings);
// Cuts the selection with Shift+Delete; when that gave exactly `selected`, pastes `text` as
// paste_text_with does. Otherwise fails with kSelectionNotCut, having put back with Shift+Insert whatever
// else was cut (then with kOtherTextCut as the cause). When the cut text's replacement is not taken, the
// error is kPasteNotTaken and the selection is gone from the window: the caller puts it back. The clipboard
// is left as it was on every path.
Status replace_selection_with(ClipboardAccess& clipboard, const InputFactory& input, std::string_view text,
                              std::string_view selected, const DesktopTimings& timings);

}  // namespace kivo
