// A recording fake of the Platform seam. Every call is recorded in order and succeeds unless the test made
// it fail; the desktop is scripted: the selection a copy finds, the clipboard's text (which the clipboard
// operations leave as the real ones do), the focused window and the text selected in it, the foreground
// program, and the screens that captures give.
//
// Calls as recorded:
//   start_process NAME        open_path PATH
//   move_mouse X Y            click_mouse left|right [double]       scroll_wheel N
//   type_text TEXT            press_key_combo COMBO
//   copy_selection_via_clipboard                                    paste_text_via_clipboard TEXT
//   write_clipboard_text TEXT foreground_exe_name                   capture_screen
//   replace_selection_via_clipboard TEXT                            hand_clipboard_over
//   focused_window            selection_in WINDOW-ID
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kivo::testing {

class FakePlatform : public Platform {
 public:
  Status start_process(std::string_view name) override;
  Status open_path(std::string_view path) override;
  Status move_mouse(std::int32_t x, std::int32_t y) override;
  Status click_mouse(bool right, bool double_click) override;
  Status scroll_wheel(std::int32_t amount) override;
  // Gives the whole text as typed, or nothing when `stop` already says to stop.
  Result<std::size_t> type_text(std::string_view text, const StopRequested& stop) override;
  // Reads the combination as the real one does: "empty key combo" and "unknown key '{}'" come first.
  Status press_key_combo(std::string_view combo) override;
  // The scripted selection; "no text selection found" when there is none or it is blank. The clipboard
  // keeps what it held.
  Result<std::string> copy_selection_via_clipboard() override;
  // The clipboard keeps what it held. Pasted texts: pasted().
  Status paste_text_via_clipboard(std::string_view text) override;
  Status write_clipboard_text(std::string_view text) override;
  // Fails with kSelectionNotCut unless the held selection (set_held_selection) is `selected`; otherwise
  // pastes as paste_text_via_clipboard does, and the selection is gone.
  Status replace_selection_via_clipboard(std::string_view text, std::string_view selected) override;
  Status hand_clipboard_over() override;
  std::optional<FocusedWindow> focused_window() override;
  // The held selection when `window` is the window that holds it.
  std::optional<std::string> selection_in(const FocusedWindow& window) override;
  std::optional<std::string> foreground_exe_name() override;
  // The pushed screens in turn, the last one again once they are used up; "no monitor found" when none
  // was pushed.
  Result<CapturedImage> capture_screen() override;
  // The rectangle set with set_screen_rect, else that of the last screen captured; "no monitor found"
  // before either. Not recorded.
  Result<ScreenRect> screen_rect() override;

  // Starting `name` fails with "could not launch '{name}'".
  void fail_launch(const std::string& name);
  // Opening `path` fails with `error`.
  void fail_open(const std::string& path, Error error);
  // The next `times` calls of `operation` (the first word of its record, e.g. "click_mouse"; -1: every
  // later one) fail with `error`, recorded as usual, changing nothing.
  void fail(const std::string& operation, Error error, int times = -1);

  void set_selection(std::optional<std::string> text);
  void set_clipboard(std::optional<std::string> text);
  std::optional<std::string> clipboard() const;
  void set_foreground(std::optional<std::string> exe_name);
  void set_focused_window(std::optional<FocusedWindow> window);
  // The text selected in the window `holder`, as selection_in reads it; none: no such selection.
  void set_held_selection(std::optional<std::string> text, std::uint64_t holder);
  void push_screen(CapturedImage image);
  // The monitor as it is now, whatever was captured (none: as captured).
  void set_screen_rect(std::optional<ScreenRect> rect);

  // Runs on every call, with its record, outside the fake's lock and before the call takes effect: a test
  // can act in the middle of an operation (cancel a run, change the screen).
  void on_call(std::function<void(const std::string& call)> observer);

  // Every call so far, as recorded.
  std::vector<std::string> calls() const;
  // The texts given to paste_text_via_clipboard, in order (also texts too long to read in calls()).
  std::vector<std::string> pasted() const;

 private:
  // Records the call, runs the observer, and gives the scripted failure of `operation`, if any.
  std::optional<Error> begin(const std::string& operation, std::string record);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> pasted_;
  std::map<std::string, Error> failing_launches_;
  std::map<std::string, Error> failing_opens_;
  struct Failure {
    Error error;
    int times;
  };
  std::map<std::string, Failure> failures_;
  std::optional<std::string> selection_;
  std::optional<std::string> clipboard_;
  std::optional<std::string> foreground_;
  std::optional<FocusedWindow> focused_;
  std::optional<std::string> held_selection_;
  std::uint64_t holder_ = 0;
  std::deque<CapturedImage> screens_;
  std::optional<ScreenRect> captured_rect_;
  std::optional<ScreenRect> screen_rect_;
  std::function<void(const std::string&)> observer_;
};

// A width x height picture of one colour (alpha 255).
CapturedImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue);

}  // namespace kivo::testing
