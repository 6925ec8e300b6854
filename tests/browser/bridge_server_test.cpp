// The bridge server with fake extensions on loopback: pairing and its refusals, the bounds on connections
// that have not paired, pings at both levels, commands and their replies, time-outs and disconnects.
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "browser/bridge_frames.h"
#include "browser/extension_bridge.h"
#include "support/raw_tcp.h"

namespace kivo::testing {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs one command on the runtime while the test goes on; its outcome arrives through the future.
Task<void> request_into(std::shared_ptr<BrowserState> state, std::string action, Json params,
                        std::shared_ptr<std::promise<Result<Json>>> outcome) {
  Result<Json> result = co_await browser_request(*state, std::move(action), std::move(params));
  outcome->set_value(std::move(result));
}

class BridgeServerTest : public BridgeFixture {
 protected:
  std::future<Result<Json>> start_request(std::string action, Json params = Json::object()) {
    auto outcome = std::make_shared<std::promise<Result<Json>>>();
    auto future = outcome->get_future();
    runtime.spawn(request_into(state, std::move(action), std::move(params), outcome));
    return future;
  }

  static std::string error_of(std::future<Result<Json>>& future) {
    if (future.wait_for(5s) != std::future_status::ready) return "<no outcome>";
    auto result = future.get();
    return result ? "<ok: " + result->dump() + ">" : result.error().message();
  }
};

TEST_F(BridgeServerTest, TheRightTokenPairsAndReportsTheStatus) {
  const std::uint16_t port = start();
  EXPECT_FALSE(browser_connected(*state));

  auto extension = FakeExtension::connect(port);
  ASSERT_TRUE(extension) << extension.error().message();
  const auto welcome = (*extension)->pair(kPairingToken);
  ASSERT_TRUE(welcome) << welcome.error().message();
  EXPECT_EQ(welcome->dump(), R"({"protocol":1,"server_version":"0.1.0","type":"welcome"})");

  EXPECT_TRUE(eventually([&] { return browser_connected(*state); }));
  EXPECT_THAT(status_events(), ElementsAre(true));
  // The line is written just after the connection is held, so it may come a moment after the status.
  EXPECT_TRUE(wait_for_log("[browser] extension paired"));
  EXPECT_EQ(log.lines(), Strings{"[browser] extension paired\n"});
  // Extra keys in the hello do not matter.
  auto second = FakeExtension::connect(port);
  ASSERT_TRUE(second);
  (*second)->send_json({{"type", "hello"}, {"token", kPairingToken}, {"version", "1.2.0"}, {"caps", {1, 2}}});
  EXPECT_EQ((*second)->wait_frames(1).at(0).value("type", ""), "welcome");
}

TEST_F(BridgeServerTest, AnyOtherFirstMessageGetsTheErrorFrameAndIsDropped) {
  const std::uint16_t port = start();
  const std::string token = kPairingToken;
  struct Case {
    std::string what;
    std::function<void(FakeExtension&)> send;
  };
  const std::vector<Case> cases = {
      {"a token differing in one character",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}, {"token", token.substr(0, 35) + "e"}});
       }},
      {"a token one character longer",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}, {"token", token + "0"}});
       }},
      {"a hello without a token",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}});
       }},
      {"a token that is not a string",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}, {"token", 7}});
       }},
      {"the right hello in a binary frame",
       [&](FakeExtension& e) {
         e.send_binary(Json{{"type", "hello"}, {"token", token}}.dump());
       }},
      {"text that is not JSON", [&](FakeExtension& e) { e.send_text("hello " + token); }},
      {"a ping first",
       [&](FakeExtension& e) {
         e.send_json({{"type", "ping"}});
       }},
      {"another type with the token",
       [&](FakeExtension& e) {
         e.send_json({{"type", "helo"}, {"token", token}});
       }},
  };
  for (const Case& c : cases) {
    auto extension = FakeExtension::connect(port);
    ASSERT_TRUE(extension) << c.what;
    c.send(**extension);
    const auto frames = (*extension)->wait_frames(1);
    ASSERT_EQ(frames.size(), 1u) << c.what;
    EXPECT_EQ(frames[0].dump(), R"({"message":"invalid pairing token","type":"error"})") << c.what;
    EXPECT_TRUE((*extension)->wait_closed()) << c.what;
  }
  EXPECT_FALSE(browser_connected(*state));
  EXPECT_TRUE(status_events().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BridgeServerTest, AnEmptyServerTokenPairsNothing) {
  const std::uint16_t port = start("");
  for (const Json& hello : {Json{{"type", "hello"}, {"token", ""}}, Json{{"type", "hello"}}}) {
    auto extension = FakeExtension::connect(port);
    ASSERT_TRUE(extension);
    (*extension)->send_json(hello);
    EXPECT_EQ((*extension)->wait_frames(1).at(0).value("type", ""), "error") << hello.dump();
    EXPECT_TRUE((*extension)->wait_closed());
  }
  EXPECT_TRUE(status_events().empty());
}

TEST_F(BridgeServerTest, ConnectionsThatDoNotPairInTimeAreDropped) {
  state->timings.handshake = 150ms;
  state->timings.hello = 150ms;
  const std::uint16_t port = start();

  // Silent after the handshake.
  auto silent = FakeExtension::connect(port);
  ASSERT_TRUE(silent);
  EXPECT_TRUE((*silent)->wait_closed());
  EXPECT_TRUE(wait_for_log("[browser] connection ended: timed out waiting for hello"));

  // Silent before the handshake: a plain TCP connection that never sends a request.
  auto raw = RawConnection::connect(port);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->read_until_closed(5s));
  EXPECT_TRUE(wait_for_log("[browser] connection ended: ws handshake failed"));

  // Gone before the hello: closed with a closing handshake, or dropped.
  auto closing = FakeExtension::connect(port);
  ASSERT_TRUE(closing);
  (*closing)->send_close();
  EXPECT_TRUE((*closing)->wait_closed());
  auto dropped = FakeExtension::connect(port);
  ASSERT_TRUE(dropped);
  (*dropped)->drop();
  EXPECT_TRUE(eventually([&] {
    int count = 0;
    for (const auto& line : log.lines())
      count += line == "[browser] connection ended: socket closed before hello\n";
    return count == 2;
  }));
  EXPECT_TRUE(status_events().empty());
}

TEST_F(BridgeServerTest, AHandshakeFromAWebPageIsRefusedBeforeTheUpgrade) {
  const std::uint16_t port = start();
  for (const std::string origin : {"https://evil.test", "http://127.0.0.1:8765", "null", "file://"}) {
    log.clear();
    auto extension = FakeExtension::connect(port, FakeExtensionOptions{origin});
    ASSERT_FALSE(extension) << origin;
    EXPECT_EQ(extension.error().message(), "handshake refused with HTTP 403") << origin;
    EXPECT_TRUE(wait_for_log("[browser] connection ended: ws handshake refused: origin not allowed"))
        << origin;
  }
  // A client that sends no Origin is no web page: it pairs by token like the extension.
  auto local = FakeExtension::connect(port, FakeExtensionOptions{std::nullopt});
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ((*local)->pair(kPairingToken)->value("type", ""), "welcome");
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true}; }));
}

TEST_F(BridgeServerTest, ManyUnpairedConnectionsAtOnceDoNotStopARealPairing) {
  const std::uint16_t port = start();
  constexpr std::size_t kFlood = 200;
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // Half of them finish the handshake and then say nothing; the other half never send a byte.
  auto flood = ConnectionFlood::open(port, kFlood, [&](std::size_t i) { return i % 2 ? upgrade : ""; });
  ASSERT_TRUE(flood);

  auto extension = pair([](const Json&) { return ok_reply("served"); });
  ASSERT_TRUE(extension);
  EXPECT_EQ(request("snapshot").value_or(Json()), "served");

  // The oldest were closed to make room; the newest still wait (the extension took one place).
  const std::size_t kept = kBridgeMaxUnpaired - 1;
  std::vector<bool> closed;
  EXPECT_TRUE(eventually([&] {
    closed = flood->closed_by_peer(20ms);
    return std::count(closed.begin(), closed.end(), true) >= static_cast<long>(kFlood - kept);
  }));
  for (std::size_t i = 0; i < kFlood; ++i)
    EXPECT_EQ(closed[i], i < kFlood - kept) << i;
  int evicted = 0;
  for (const auto& line : log.lines())
    evicted += line == "[browser] connection ended: too many unpaired connections\n";
  EXPECT_EQ(evicted, static_cast<int>(kFlood - kept));
}

TEST_F(BridgeServerTest, MessagesAreCappedInSizeTightlyBeforePairing) {
  state->limits.hello_message_max = 1024;
  state->limits.message_max = 64 * 1024;
  const std::uint16_t port = start();

  auto big_hello = FakeExtension::connect(port);
  ASSERT_TRUE(big_hello);
  (*big_hello)->send_json({{"type", "hello"}, {"token", kPairingToken}, {"pad", std::string(2000, 'x')}});
  EXPECT_TRUE((*big_hello)->wait_closed());
  EXPECT_TRUE(wait_for_log("[browser] connection ended: ws read error"));
  EXPECT_TRUE(status_events().empty());

  // Paired: a reply just under the cap is delivered, one over it ends the connection.
  auto extension = pair();
  ASSERT_TRUE(extension);
  auto fits = start_request("get_text");
  extension->reply(extension->wait_commands(1).at(0), ok_reply(std::string(60 * 1024, 'a')));
  EXPECT_EQ(error_of(fits), "<ok: \"" + std::string(60 * 1024, 'a') + "\">");
  auto too_big = start_request("get_text");
  extension->reply(extension->wait_commands(2).at(1), ok_reply(std::string(70 * 1024, 'a')));
  EXPECT_EQ(error_of(too_big), "browser connection closed before it answered 'get_text'");
  EXPECT_TRUE(extension->wait_closed());
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, false}; }));
}

TEST_F(BridgeServerTest, PingsAreAnsweredAtBothLevels) {
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  extension->send_json({{"type", "ping"}});
  extension->send_json({{"type", "ping"}, {"n", 2}});
  extension->send_ping("beat-1");
  EXPECT_THAT(extension->wait_pongs(1), ElementsAre("beat-1"));

  // Frames go out in the order they were queued: the two pongs, then the command.
  auto command = start_request("list_tabs");
  extension->wait_commands(1);
  const auto frames = extension->frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].dump(), R"({"type":"pong"})");
  EXPECT_EQ(frames[2].dump(), R"({"type":"pong"})");
  EXPECT_EQ(frames[3].value("type", ""), "command");
  extension->reply(frames[3], ok_reply());
  EXPECT_EQ(error_of(command), "<ok: null>");
}

TEST_F(BridgeServerTest, CommandsCarryANewIdAndRepliesAreMatchedInAnyOrder) {
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  auto first = start_request("navigate", {{"url", "https://a.test"}, {"wait", "load"}});
  auto second = start_request("snapshot", {{"max_elements", 4000}});
  const auto commands = extension->wait_commands(2);
  ASSERT_EQ(commands.size(), 2u);

  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const Json& command : commands) {
    EXPECT_EQ(command.size(), 4u) << command.dump();
    EXPECT_EQ(command["type"], "command");
    EXPECT_TRUE(std::regex_match(command["id"].get<std::string>(), uuid)) << command.dump();
  }
  EXPECT_NE(commands[0]["id"], commands[1]["id"]);
  const Json& navigate = commands[0]["action"] == "navigate" ? commands[0] : commands[1];
  const Json& snapshot = commands[0]["action"] == "navigate" ? commands[1] : commands[0];
  EXPECT_EQ(navigate["params"], (Json{{"url", "https://a.test"}, {"wait", "load"}}));
  EXPECT_EQ(snapshot["params"], (Json{{"max_elements", 4000}}));

  // Replies in reverse order; a reply with an unknown id, a repeated reply and a malformed one change
  // nothing.
  extension->send_json({{"type", "result"}, {"id", "not-a-command"}, {"ok", true}, {"data", "stray"}});
  extension->send_json({{"type", "result"}, {"id", 12}, {"ok", true}});
  extension->reply(snapshot, ok_reply({{"url", "https://a.test"}, {"title", "A"}}));
  extension->reply(snapshot, ok_reply("again"));
  extension->reply(navigate, failed_reply("net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_EQ(error_of(second), R"(<ok: {"title":"A","url":"https://a.test"}>)");
  EXPECT_EQ(error_of(first), "net::ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(state->connection()->pending_count(), 0u);
  EXPECT_TRUE(log.lines() == Strings{"[browser] extension paired\n"});
}

TEST_F(BridgeServerTest, TheRegisteredBridgeSendsCommandsAndListsTabs) {
  start();
  ExtensionBridge bridge(state);
  EXPECT_FALSE(bridge.browser_connected());
  auto none = run_task(runtime, bridge.browser_request(app, "new_tab", {{"url", "about:blank"}}));
  EXPECT_EQ(none.error().message(), kNoBrowserConnected);
  auto no_tabs = run_task(runtime, bridge.browser_list_tabs(app));
  EXPECT_EQ(no_tabs.error().message(), kNoBrowserConnected);

  auto extension = pair([](const Json& command) -> std::optional<Json> {
    const std::string action = command["action"];
    if (action == "list_tabs")
      return ok_reply({{"tabs", {{{"tab_id", 3}}, {{"tab_id", "x"}}, {{"tab_id", 7}, {"active", true}}}}});
    if (action == "close_tab") return Json{{"ok", true}};
    if (action == "switch_tab") return Json{{"ok", "true"}, {"data", 1}};
    return failed_reply("");
  });
  ASSERT_TRUE(extension);
  EXPECT_TRUE(bridge.browser_connected());
  const auto tabs = run_task(runtime, bridge.browser_list_tabs(app));
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->ids, (std::vector<Json>{3, 7}));
  EXPECT_EQ(tabs->active, Json(7));
  EXPECT_EQ(run_task(runtime, bridge.browser_request(app, "close_tab", {{"tab_id", 3}})).value_or("?"),
            Json());
  EXPECT_EQ(run_task(runtime, bridge.browser_request(app, "switch_tab", {{"tab_id", 7}})).error().message(),
            "browser action failed");
  EXPECT_EQ(run_task(runtime, bridge.browser_request(app, "scroll", Json::object())).error().message(), "");
}

TEST_F(BridgeServerTest, ACommandWithoutAReplyTimesOutAndItsLateReplyIsIgnored) {
  state->timings.request = 200ms;
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  EXPECT_EQ(request("snapshot", {{"max_elements", 4000}}).error().message(),
            "browser action 'snapshot' timed out after 1s");
  EXPECT_EQ(state->connection()->pending_count(), 0u);

  extension->reply(extension->wait_commands(1).at(0), ok_reply("late"));
  extension->set_answer([](const Json&) { return ok_reply("on time"); });
  EXPECT_EQ(request("snapshot").value_or(Json()), "on time");
  EXPECT_TRUE(browser_connected(*state));
}

TEST_F(BridgeServerTest, ADisconnectFailsEveryWaitingCommandAtOnce) {
  start();  // the real 30 s time-out: the commands must fail long before it
  auto extension = pair();
  ASSERT_TRUE(extension);
  auto first = start_request("click", {{"ref", "e1"}});
  auto second = start_request("type", {{"ref", "e2"}, {"text", "x"}});
  ASSERT_EQ(extension->wait_commands(2).size(), 2u);
  const auto connection = state->connection();

  extension->drop();
  EXPECT_EQ(error_of(first), "browser connection closed before it answered 'click'");
  EXPECT_EQ(error_of(second), "browser connection closed before it answered 'type'");
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, false}; }));
  EXPECT_FALSE(browser_connected(*state));
  EXPECT_EQ(connection->pending_count(), 0u);
  // The writer closes its queue when it sees the session end, which may come after the waiting commands
  // have been failed.
  EXPECT_TRUE(eventually([&] { return connection->queue_closed(); }));
  EXPECT_TRUE(log_has("[browser] extension disconnected"));
  EXPECT_EQ(request("click").error().message(), kNoBrowserConnected);
}

TEST_F(BridgeServerTest, AClosingHandshakeEndsThePairingWithoutAnError) {
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  extension->send_close();
  EXPECT_TRUE(extension->wait_closed());
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, false}; }));
  EXPECT_TRUE(wait_for_log("[browser] extension disconnected"));
  EXPECT_EQ(log.lines(), (Strings{"[browser] extension paired\n", "[browser] extension disconnected\n"}));
}

TEST_F(BridgeServerTest, ASecondPairingTakesTheSlotAndTheFirstEndsWithoutAnEvent) {
  start();
  auto first = pair();
  ASSERT_TRUE(first);
  auto bound_to_first = start_request("get_text");
  auto dies_with_first = start_request("snapshot");
  const auto first_commands = first->wait_commands(2);
  ASSERT_EQ(first_commands.size(), 2u);

  auto second = pair([](const Json&) { return ok_reply("from the second"); });
  ASSERT_TRUE(second);
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, true}; }));
  EXPECT_EQ(request("get_text").value_or(Json()), "from the second");

  // A command started on the first connection still completes there.
  const Json& get_text = first_commands[0]["action"] == "get_text" ? first_commands[0] : first_commands[1];
  first->reply(get_text, ok_reply("from the first"));
  EXPECT_EQ(error_of(bound_to_first), "<ok: \"from the first\">");

  // The first ends: its waiting command fails, and neither the slot nor the status changes.
  first->drop();
  EXPECT_EQ(error_of(dies_with_first), "browser connection closed before it answered 'snapshot'");
  EXPECT_TRUE(browser_connected(*state));
  EXPECT_EQ(status_events(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(log_has("[browser] extension disconnected"));

  second->send_close();
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, true, false}; }));
  EXPECT_FALSE(browser_connected(*state));
}

TEST_F(BridgeServerTest, APortInUseIsOneLineAndNoServer) {
  const std::uint16_t port = start();
  auto second = BridgeServer::start(app, state, port, kPairingToken);
  ASSERT_FALSE(second);
  const std::string line = "cannot bind 127.0.0.1:" + std::to_string(port) +
                           ": Address already in use — browser control disabled this session";
  EXPECT_EQ(second.error().message(), line);
  EXPECT_EQ(log.lines(), Strings{"[browser] " + line + "\n"});
  EXPECT_FALSE(browser_connected(*state));
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace kivo::testing
