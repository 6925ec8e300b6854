// The platform operations of this host that need no display: programs are started from an argument
// vector, paths are handed to the desktop's opener (xdg-open) as one argument. The desktop operations
// (input, clipboard, capture) fail with kNeedsX11Session here; the X11 layer (platform/linux) overrides
// them.
#pragma once

#include <chrono>

#include "platform/platform.h"
#include "util/time.h"

namespace kivo {

// How long open_path waits for the opener to report success or failure. An opener that is still running
// by then (some run the viewer in the foreground) counts as having opened the path.
inline constexpr Clock::duration kOpenerExitWait = std::chrono::seconds(5);

class HostPlatform : public Platform {
 public:
  explicit HostPlatform(Clock::duration opener_wait = kOpenerExitWait) : opener_wait_(opener_wait) {}

  Status start_process(std::string_view name) override;
  Status open_path(std::string_view path) override;

  Status move_mouse(std::int32_t x, std::int32_t y) override;
  Status click_mouse(bool right, bool double_click) override;
  Status scroll_wheel(std::int32_t amount) override;
  Result<std::size_t> type_text(std::string_view text, const StopRequested& stop) override;
  Status press_key_combo(std::string_view combo) override;
  Result<std::string> copy_selection_via_clipboard() override;
  Status paste_text_via_clipboard(std::string_view text) override;
  Status write_clipboard_text(std::string_view text) override;
  Status replace_selection_via_clipboard(std::string_view text, std::string_view selected) override;
  Status hand_clipboard_over() override;
  std::optional<FocusedWindow> focused_window() override;
  std::optional<std::string> selection_in(const FocusedWindow& window) override;
  std::optional<std::string> foreground_exe_name() override;
  Result<CapturedImage> capture_screen() override;
  Result<ScreenRect> screen_rect() override;

 private:
  Clock::duration opener_wait_;
};

}  // namespace kivo
