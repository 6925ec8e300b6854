/*
 * Brings up a private X display with an optional window manager, and drives a scripted text window
 * on it through lines of JSON. DesktopSession points DISPLAY at its own server before it starts
 * any client, since children inherit the environment. TextWindow sends commands with request() and
 * reads reports with next_event(); both read the same output stream, and events_ holds what
 * request() met while looking for its reply.
 */
#include "support/desktop_session.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

namespace kivo::testing {

using namespace std::chrono_literals;

Result<std::unique_ptr<DesktopSession>> DesktopSession::start(const std::string& screen,
                                                              bool window_manager) {
  KIVO_TRY(auto xvfb, Xvfb::start(screen));
  const char* previous = std::getenv("DISPLAY");
  // From here the session object owns the change to DISPLAY, so an early error return below also
  // restores it through the destructor.
  auto session = std::unique_ptr<DesktopSession>(
      new DesktopSession(std::move(xvfb), previous ? previous : std::string()));
  setenv("DISPLAY", session->display().c_str(), 1);
  if (window_manager) {
    KIVO_TRY(session->window_manager_, ChildProcess::start({"openbox", "--sm-disable"}));
    // openbox is ready once it names itself on the root window.
    const auto deadline = Clock::now() + 20s;
    for (;;) {
      // Each round runs a new xprop, because one run prints the property once and exits.
      auto check = ChildProcess::start({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      if (!check) return std::move(check).error();
      const auto line = (*check)->read_line(5s);
      if (line && line->find("window id") != std::string::npos) break;
      if (Clock::now() > deadline) return Error("openbox did not start");
      std::this_thread::sleep_for(50ms);
    }
  }
  return session;
}

DesktopSession::~DesktopSession() {
  // Ended here, while the display still runs: xvfb_ is destroyed only after this body.
  window_manager_.reset();
  if (previous_display_.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", previous_display_.c_str(), 1);
  }
}

Result<std::unique_ptr<TextWindow>> TextWindow::start(const std::filesystem::path& script,
                                                      const Options& options) {
  std::vector<std::string> argv = {"/usr/bin/python3", script.string(), "--geometry", options.geometry};
  if (options.fill) {
    argv.push_back("--fill");
    argv.push_back(options.fill->string());
  }
  if (options.form) argv.push_back("--form");
  auto window = std::make_unique<TextWindow>();
  KIVO_TRY(window->process_, ChildProcess::start(argv));
  // Events before "ready" are dropped, and each wait gets a fresh 30 seconds.
  for (;;) {
    auto event = window->next_event(30s);
    if (!event) return Error("the text window did not come up");
    if (event->value("event", "") == "ready") {
      window->window_ = (*event)["window"].get<unsigned long>();
      window->text_x_ = (*event)["text_origin"][0].get<int>();
      window->text_y_ = (*event)["text_origin"][1].get<int>();
      window->ready_ = std::move(*event);
      return window;
    }
  }
}

Result<nlohmann::json> TextWindow::request(const nlohmann::json& command, Clock::duration timeout) {
  KIVO_TRY_STATUS(process_->write_line(command.dump()));
  const std::string name = command["cmd"].get<std::string>();
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto line = process_->read_line(deadline - Clock::now());
    if (!line) break;
    auto value = nlohmann::json::parse(*line, nullptr, false);
    if (value.is_discarded()) continue;
    // A reply is recognised by the command's name alone, so a late answer to an earlier command of
    // the same name would match too.
    if (value.value("reply", "") == name) return value;
    if (value.contains("event")) events_.push_back(std::move(value));
  }
  return make_error("the text window did not answer '{}'", name);
}

std::string TextWindow::text() {
  auto reply = request({{"cmd", "get"}});
  return reply ? (*reply)["text"].get<std::string>() : std::string("<no answer>");
}

std::optional<nlohmann::json> TextWindow::next_event(Clock::duration timeout) {
  // Events set aside by request() are older than what is still in the pipe, so they go first.
  if (!events_.empty()) {
    auto event = std::move(events_.front());
    events_.erase(events_.begin());
    return event;
  }
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto line = process_->read_line(deadline - Clock::now());
    if (!line) return std::nullopt;
    auto value = nlohmann::json::parse(*line, nullptr, false);
    if (!value.is_discarded() && value.contains("event")) return value;
  }
  return std::nullopt;
}

}  // namespace kivo::testing
