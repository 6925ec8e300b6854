// The bridge server on an ephemeral port of 127.0.0.1 with the browser state, on the recording shell, for
// tests that pair fake extensions with it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser/bridge_requests.h"
#include "browser/bridge_server.h"
#include "browser/browser_state.h"
#include "context/app.h"
#include "support/async.h"
#include "support/fake_extension.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace kivo::testing {

inline constexpr const char* kPairingToken = "0d9a3c52-6e1f-4b7a-8c2d-5e4f3a2b1c0d";

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether `log` holds the line `line` (written without its line feed).
inline bool has_line(const LogCapture& log, const std::string& line) {
  for (const auto& written : log.lines())
    if (written == line + "\n") return true;
  return false;
}

class BridgeFixture : public ::testing::Test {
 protected:
  // Connections end on the runtime's threads, which use the application: they stop before it goes.
  ~BridgeFixture() override { runtime.stop(); }

  // Starts the server on a port the system picks, with the time limits and bounds set in `state` so far.
  std::uint16_t start(std::string token = kPairingToken) {
    auto started = BridgeServer::start(app, state, 0, std::move(token));
    EXPECT_TRUE(started) << started.error().message();
    if (!started) return 0;
    server = *started;
    log.clear();  // the listening line
    return server->port();
  }

  // A fake extension paired with the server, once the server holds it in the slot (the welcome goes out
  // just before).
  std::unique_ptr<FakeExtension> pair(FakeExtension::Answer answer = {}) {
    const std::size_t before = status_events().size();
    auto extension = FakeExtension::paired(server->port(), kPairingToken, std::move(answer));
    EXPECT_TRUE(extension) << extension.error().message();
    if (!extension) return nullptr;
    EXPECT_TRUE(eventually([&] { return status_events().size() > before; }));
    return std::move(*extension);
  }

  Result<Json> request(std::string action, Json params = Json::object()) {
    return run_task(runtime, browser_request(*state, std::move(action), std::move(params)));
  }

  // The payloads of "browser:status", in order.
  std::vector<bool> status_events() const {
    std::vector<bool> payloads;
    for (const auto& event : shell.events_named(kBrowserStatusEvent)) {
      EXPECT_FALSE(event.target.has_value());
      payloads.push_back(event.payload.get<bool>());
    }
    return payloads;
  }

  bool log_has(const std::string& line) const { return has_line(log, line); }

  bool wait_for_log(const std::string& line) const {
    return eventually([&] { return log_has(line); });
  }

  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  std::shared_ptr<BrowserState> state = app.manage(std::make_shared<BrowserState>());
  std::shared_ptr<BridgeServer> server;
  LogCapture log;
};

}  // namespace kivo::testing
