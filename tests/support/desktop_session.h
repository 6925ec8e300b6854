// A desktop for the tests of what acts on other programs: a private Xvfb (-noreset) with openbox, DISPLAY
// pointed at it for this process, and real GTK3 text windows (tests/scripts/text_window.py) that report
// their contents, the clipboard as GTK reads it and the clicks they receive.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/xvfb.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo::testing {

class DesktopSession {
 public:
  // `screen` is "WIDTHxHEIGHTxDEPTH". Without a window manager nothing names the active window.
  static Result<std::unique_ptr<DesktopSession>> start(const std::string& screen = "1280x800x24",
                                                       bool window_manager = true);
  ~DesktopSession();
  const std::string& display() const { return xvfb_->display(); }

 private:
  DesktopSession(std::unique_ptr<Xvfb> xvfb, std::string previous_display)
      : xvfb_(std::move(xvfb)), previous_display_(std::move(previous_display)) {}
  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::string previous_display_;
};

class TextWindow {
 public:
  struct Options {
    std::string geometry = "600x400+40+40";     // WxH+X+Y
    std::optional<std::filesystem::path> fill;  // a file whose text the view starts with
    bool form = false;                          // a text entry and a button above the view
  };
  // Starts the window on DISPLAY and waits until it is mapped and has the focus.
  static Result<std::unique_ptr<TextWindow>> start(const std::filesystem::path& script,
                                                   const Options& options);
  static Result<std::unique_ptr<TextWindow>> start(const std::filesystem::path& script) {
    return start(script, Options{});
  }

  pid_t pid() const { return process_->pid(); }
  unsigned long window() const { return window_; }
  // The top-left corner of the text area on the screen.
  int text_x() const { return text_x_; }
  int text_y() const { return text_y_; }
  // The window's "ready" report (with "entry" and "button" rectangles in form mode).
  const nlohmann::json& ready() const { return ready_; }

  // Sends a command ({"cmd": ...}) and returns its reply; events that come first are kept for next_event.
  Result<nlohmann::json> request(const nlohmann::json& command,
                                 Clock::duration timeout = std::chrono::seconds(20));
  // The view's text.
  std::string text();
  // The next event the window reported, waiting up to `timeout`.
  std::optional<nlohmann::json> next_event(Clock::duration timeout);

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<nlohmann::json> events_;
  unsigned long window_ = 0;
  int text_x_ = 0;
  int text_y_ = 0;
  nlohmann::json ready_;
};

}  // namespace kivo::testing
