/*
 * Connects the desktop operations to X11. Input and clipboard work goes through the shared `_with`
 * helpers, which get an input factory, a clipboard object or both as the operation needs; window,
 * selection, capture and exit work goes straight to functions in `x11`. The object itself holds
 * only its timings, so whatever an operation opens is made anew for that call.
 */
#include "platform/linux/x11_platform.h"

#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_input.h"

namespace kivo {
namespace {

// A factory, not an open input: `open_input` runs only when a helper calls this, so loading the
// program touches no display and a failure to open input comes back as that operation's error.
const InputFactory kInput = [] { return x11::open_input(); };

}  // namespace

Status X11Platform::move_mouse(std::int32_t x, std::int32_t y) {
  return move_mouse_with(kInput, x, y);
}

Status X11Platform::click_mouse(bool right, bool double_click) {
  return click_mouse_with(kInput, right, double_click, timings_);
}

Status X11Platform::scroll_wheel(std::int32_t amount) {
  return scroll_wheel_with(kInput, amount);
}

Result<std::size_t> X11Platform::type_text(std::string_view text, const StopRequested& stop) {
  return type_text_with(kInput, text, stop);
}

Status X11Platform::press_key_combo(std::string_view combo) {
  return press_key_combo_with(kInput, combo);
}

Result<std::string> X11Platform::copy_selection_via_clipboard() {
  // Local to the call, and declared first so that it outlives the whole sequence of keystrokes and
  // clipboard steps in the helper.
  x11::X11Clipboard clipboard;
  return copy_selection_with(clipboard, kInput, timings_);
}

Status X11Platform::paste_text_via_clipboard(std::string_view text) {
  x11::X11Clipboard clipboard;
  return paste_text_with(clipboard, kInput, text, timings_);
}

Status X11Platform::write_clipboard_text(std::string_view text) {
  x11::X11Clipboard clipboard;
  return clipboard.write_text(text);
}

Status X11Platform::replace_selection_via_clipboard(std::string_view text, std::string_view selected) {
  x11::X11Clipboard clipboard;
  return replace_selection_with(clipboard, kInput, text, selected, timings_);
}

Status X11Platform::hand_clipboard_over() {
  // The clipboard objects above end with their calls, so the handover at exit cannot go through
  // one of them.
  return x11::hand_clipboard_over();
}

std::optional<FocusedWindow> X11Platform::focused_window() {
  return x11::focused_window();
}

std::optional<std::string> X11Platform::selection_in(const FocusedWindow& window) {
  return x11::primary_text_of(window);
}

std::optional<std::string> X11Platform::foreground_exe_name() {
  return x11::foreground_exe_name();
}

Result<CapturedImage> X11Platform::capture_screen() {
  return x11::capture_screen();
}

Result<ScreenRect> X11Platform::screen_rect() {
  return x11::screen_rect();
}

std::shared_ptr<Platform> make_x11_platform() {
  return std::make_shared<X11Platform>();
}

}  // namespace kivo
