// The platform of the Linux build: the display-free operations of HostPlatform and the desktop operations
// on X11 (XTEST input, the CLIPBOARD selection, the PRIMARY selection of the focused window, the active
// window and its program, RandR/XShm capture). Without
// an X display every desktop operation fails at once with kNeedsX11Session.
#pragma once

#include <memory>

#include "platform/desktop_ops.h"
#include "platform/host_platform.h"

namespace kivo {

class X11Platform : public HostPlatform {
 public:
  explicit X11Platform(DesktopTimings timings = {}) : timings_(timings) {}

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
  DesktopTimings timings_;
};

std::shared_ptr<Platform> make_x11_platform();

}  // namespace kivo
