// The bridge as start-up wires it: the server on the configured port with the configured token when the
// browser setting is on, the registered bridge, and the `browser_status` command.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "app/dispatcher.h"
#include "app/private_home.h"
#include "app/setup.h"
#include "bridge_fixture.h"
#include "browser/browser_bridge.h"
#include "settings/config_state.h"
#include "support/ipc_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::testing {
namespace {

// A port nothing listens on right now.
std::uint16_t free_port() {
  // Binding to port 0 lets the system pick an unused port. The acceptor closes when the function
  // returns, so the server under test can bind the number afterwards.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Runs setup_app against a private home directory, so a test decides the start-up settings by
// writing config.json first. The shell and runtime are declared before the app because its
// initialiser takes both.
class BrowserStartupTest : public ::testing::Test {
 protected:
  BrowserStartupTest() { use_private_home(dir, env); }
  // Members are destroyed in reverse order, the log and the app before the runtime. Stopping the
  // runtime here, in the destructor body, ends its work while they all still exist.
  ~BrowserStartupTest() override { runtime.stop(); }

  void write_config(const std::string& text) {
    const auto file = dir / "config" / "com.vandrel.kivo" / "config.json";
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // setup_app reads it.
    std::ofstream(file) << text;
  }

  TempDir dir;
  ScopedEnv env;
  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  LogCapture log;
};

TEST_F(BrowserStartupTest, SetupStartsTheBridgeWithTheConfiguredPortAndToken) {
  const std::uint16_t port = free_port();
  write_config(R"({"browser": {"port": )" + std::to_string(port) + R"(, "token": "configured-token"}})");
  ASSERT_TRUE(setup_app(app, SetupOptions{{"kivo", "--minimized"}}));
  EXPECT_TRUE(has_line(log, "[browser] control server listening on ws://127.0.0.1:" + std::to_string(port)));

  auto bridge = app.state<BrowserBridge>();
  ASSERT_TRUE(bridge);
  EXPECT_FALSE(bridge->browser_connected());
  // Pairing with the token from the file shows that the server took it from there. The handler
  // answers 42, which browser_request must bring back below as its result.
  auto extension = FakeExtension::paired(port, "configured-token", [](const Json&) { return ok_reply(42); });
  ASSERT_TRUE(extension) << extension.error().message();
  EXPECT_TRUE(eventually([&] { return bridge->browser_connected(); }));
  EXPECT_EQ(run_task(runtime, bridge->browser_request(app, "get_text", Json::object())).value_or(Json()), 42);
}

TEST_F(BrowserStartupTest, NoServerListensWhenTheBrowserSettingIsOff) {
  const std::uint16_t port = free_port();
  write_config(R"({"browser": {"enabled": false, "port": )" + std::to_string(port) + R"(, "token": "t"}})");
  ASSERT_TRUE(setup_app(app, SetupOptions{{"kivo", "--minimized"}}));
  // No token is passed here, so a failure cannot come from a wrong one: there is no server to
  // connect to.
  EXPECT_FALSE(FakeExtension::connect(port));
  // The bridge is registered all the same: commands fail as with no extension paired.
  auto bridge = app.state<BrowserBridge>();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(run_task(runtime, bridge->browser_request(app, "new_tab", Json::object())).error().message(),
            kNoBrowserConnected);
}

class BrowserStatusTest : public BridgeFixture {
 protected:
  BrowserStatusTest() { install_command_dispatcher(app); }

  std::string status() {
    // The command needs no arguments and must tolerate unknown ones. An error comes back as text
    // too, so a failed command shows up in the comparison.
    auto outcome = invoke(shell, "browser_status", {{"ignored", 1}});
    return outcome.reply ? outcome.reply->dump() : outcome.reply.error().message();
  }

  static AppConfig config_with(std::uint16_t port, std::string token) {
    AppConfig config = app_config_default();
    config.browser.port = port;
    config.browser.token = std::move(token);
    return config;
  }

  // The fixture keeps a pointer to the managed settings, so replace() in a test changes what the
  // command reads next.
  std::shared_ptr<ConfigState> settings =
      app.manage(std::make_shared<ConfigState>(config_with(4321, "tok-1")));
};

TEST_F(BrowserStatusTest, ShowsTheSettingsAndWhetherAnExtensionIsPairedNow) {
  // No server has been started yet, so the port and token here come from the settings alone.
  EXPECT_EQ(status(), R"({"connected":false,"token":"tok-1","port":4321})");
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  EXPECT_TRUE(eventually([&] { return browser_connected(*state); }));
  EXPECT_EQ(status(), R"({"connected":true,"token":"tok-1","port":4321})");

  // New settings show at once; the running server keeps the token it started with.
  settings->replace(config_with(9000, "tok-2"));
  EXPECT_EQ(status(), R"({"connected":true,"token":"tok-2","port":9000})");
  // The settings now say tok-2, yet the server still accepts kPairingToken on its own port.
  auto again = FakeExtension::paired(server->port(), kPairingToken);
  EXPECT_TRUE(again) << again.error().message();

  // Both extensions have to go before the status can turn to false, and the server notices a
  // closed connection with a delay, hence the wait.
  again->reset();
  extension.reset();
  EXPECT_TRUE(eventually([&] { return !browser_connected(*state); }));
  EXPECT_EQ(status(), R"({"connected":false,"token":"tok-2","port":9000})");
}

}  // namespace
}  // namespace kivo::testing
