// The bridge server with fake extensions on loopback: the pairing exchange and its refusals (a replayed
// exchange among them), the bounds on connections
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
#include "browser/pairing_proof.h"
#include "support/raw_tcp.h"

namespace kivo::testing {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs one command on the runtime while the test goes on; its outcome arrives through the future.
Task<void> request_into(std::shared_ptr<BrowserState> state, std::string action, Json params,
                        std::shared_ptr<std::promise<Result<Json>>> outcome) {
  // The state and the arguments are taken by value because the coroutine runs on after the caller
  // has returned; references could dangle across the await.
  Result<Json> result = co_await browser_request(*state, std::move(action), std::move(params));
  outcome->set_value(std::move(result));
}

class BridgeServerTest : public BridgeFixture {
 protected:
  std::future<Result<Json>> start_request(std::string action, Json params = Json::object()) {
    // The promise is shared with the coroutine, which may finish after the test has stopped
    // looking at the future.
    auto outcome = std::make_shared<std::promise<Result<Json>>>();
    auto future = outcome->get_future();
    runtime.spawn(request_into(state, std::move(action), std::move(params), outcome));
    return future;
  }

  static std::string error_of(std::future<Result<Json>>& future) {
    // Turns every outcome into a string, so one comparison covers them all. A success is wrapped,
    // for example "<ok: null>", and cannot be taken for an error message; a command that never
    // ends gives "<no outcome>" after five seconds and does not hang the test. The future is used
    // up by get(), so call this once for each.
    if (future.wait_for(5s) != std::future_status::ready) return "<no outcome>";
    auto result = future.get();
    return result ? "<ok: " + result->dump() + ">" : result.error().message();
  }
};

// The pairing exchange step by step, as the extension sends it.
struct Exchange {
  // Fresh by default; the replay test overwrites it with a recorded one before it sends the hello.
  std::string extension_nonce = new_pairing_nonce();
  std::string program_nonce;
  Json challenge;
};

// Sends a hello with the exchange's nonce and reads the challenge.
void send_hello(FakeExtension& extension, Exchange& exchange) {
  // Counted before sending, so the frame read next is the answer to this hello and not an earlier
  // one.
  const std::size_t seen = extension.frames().size();
  extension.send_json({{"type", "hello"}, {"nonce", exchange.extension_nonce}});
  exchange.challenge = extension.next_frame(seen).value_or(Json());
  exchange.program_nonce = exchange.challenge.value("nonce", "");
}

TEST_F(BridgeServerTest, TheProgramProvesTheTokenFirstAndTheExtensionsProofPairs) {
  const std::uint16_t port = start();
  EXPECT_FALSE(browser_connected(*state));

  auto extension = FakeExtension::connect(port);
  ASSERT_TRUE(extension) << extension.error().message();
  Exchange exchange;
  send_hello(**extension, exchange);
  // The answer to the hello is the program's fresh nonce and its proof, which holds for the token.
  ASSERT_EQ(exchange.challenge.value("type", ""), "challenge") << exchange.challenge.dump();
  // Exactly type, nonce and proof: nothing else is given to a client that has not paired yet.
  EXPECT_EQ(exchange.challenge.size(), 3u) << exchange.challenge.dump();
  EXPECT_TRUE(is_pairing_nonce(exchange.program_nonce));
  EXPECT_NE(exchange.program_nonce, exchange.extension_nonce);
  EXPECT_TRUE(pairing_proof_matches(kPairingToken, PairingSide::program, exchange.extension_nonce,
                                    exchange.program_nonce, exchange.challenge.value("proof", "")));
  EXPECT_FALSE(browser_connected(*state)) << "nothing pairs before the extension's proof";

  (*extension)
      ->send_json({{"type", "proof"},
                   {"proof", pairing_proof(kPairingToken, PairingSide::extension, exchange.extension_nonce,
                                           exchange.program_nonce)},
                   {"extra", {1, 2}}});
  // Frame 0 was the challenge, so the welcome is frame 1. The unknown member "extra" in the proof
  // did not matter.
  EXPECT_EQ((*extension)->next_frame(1).value_or(Json()).dump(),
            R"({"protocol":2,"server_version":"0.1.0","type":"welcome"})");
  EXPECT_TRUE(eventually([&] { return browser_connected(*state); }));
  EXPECT_THAT(status_events(), ElementsAre(true));
  // The line is written just after the connection is held, so it may come a moment after the status.
  EXPECT_TRUE(wait_for_log("[browser] extension paired"));
  EXPECT_EQ(log.lines(), Strings{"[browser] extension paired\n"});

  // Every exchange has a nonce of its own, and the token is in no frame.
  auto second = FakeExtension::connect(port);
  ASSERT_TRUE(second);
  // This pairing takes the slot from the first extension, which stays connected; its frames are
  // still searched for the token below.
  EXPECT_EQ((*second)->pair(kPairingToken)->value("type", ""), "welcome");
  auto third = FakeExtension::connect(port);
  ASSERT_TRUE(third);
  Exchange other;
  send_hello(**third, other);
  // Both exchanges are with the same server and the same token, so a nonce made once for each
  // server would show here.
  EXPECT_NE(other.program_nonce, exchange.program_nonce);
  for (const auto* connection : {&*extension, &*second, &*third})
    for (const Json& frame : (*connection)->frames())
      EXPECT_EQ(frame.dump().find(kPairingToken), std::string::npos) << frame.dump();
}

TEST_F(BridgeServerTest, AReplayedExchangeIsRefused) {
  const std::uint16_t port = start();
  // An exchange that paired, as someone listening on loopback would have seen it.
  auto recorded = FakeExtension::connect(port);
  ASSERT_TRUE(recorded);
  Exchange seen;
  send_hello(**recorded, seen);
  // The proof covers the side and both nonces, which is what ties it to this one exchange.
  const std::string proof =
      pairing_proof(kPairingToken, PairingSide::extension, seen.extension_nonce, seen.program_nonce);
  (*recorded)->send_json({{"type", "proof"}, {"proof", proof}});
  ASSERT_EQ((*recorded)->next_frame(1).value_or(Json()).value("type", ""), "welcome");
  ASSERT_TRUE(eventually([&] { return status_events().size() == 1; }));

  struct Case {
    std::string what;
    // Built from the fresh exchange, because two of the attempts need values that exist only after
    // the new challenge has come.
    std::function<std::string(const Exchange& fresh)> proof;
  };
  // The recorded proof fails because the program's nonce is new. The other two cover the fresh
  // nonce but were made for the program's side, so they do not count as the extension's.
  const std::vector<Case> cases = {
      {"the same hello and proof again", [&](const Exchange&) { return proof; }},
      {"the program's own proof sent back",
       [&](const Exchange& fresh) { return fresh.challenge.value("proof", ""); }},
      {"the proof of the recorded program nonce with the fresh one swapped in",
       [&](const Exchange& fresh) {
         // The token and both nonces are right here, as the replay reuses the recorded extension
         // nonce. Only the side differs.
         return pairing_proof(kPairingToken, PairingSide::program, seen.extension_nonce, fresh.program_nonce);
       }},
  };
  for (const Case& c : cases) {
    auto replay = FakeExtension::connect(port);
    ASSERT_TRUE(replay) << c.what;
    Exchange fresh;
    fresh.extension_nonce = seen.extension_nonce;  // the recorded hello
    send_hello(**replay, fresh);
    ASSERT_EQ(fresh.challenge.value("type", ""), "challenge") << c.what;
    EXPECT_NE(fresh.program_nonce, seen.program_nonce) << c.what;
    (*replay)->send_json({{"type", "proof"}, {"proof", c.proof(fresh)}});
    EXPECT_EQ((*replay)->next_frame(1).value_or(Json()).dump(),
              R"({"message":"invalid pairing token","type":"error"})")
        << c.what;
    EXPECT_TRUE((*replay)->wait_closed()) << c.what;
  }
  // The one event is from the recorded pairing: a refused replay neither takes the slot nor
  // reports a status.
  EXPECT_EQ(status_events(), std::vector<bool>{true});
}

TEST_F(BridgeServerTest, AnyOtherExchangeGetsTheErrorFrameAndIsDropped) {
  const std::uint16_t port = start();
  const std::string token = kPairingToken;
  // A well-formed nonce, so that each case below fails for the one thing its name says.
  const std::string nonce = new_pairing_nonce();
  struct Case {
    std::string what;
    std::function<void(FakeExtension&)> send;
    bool challenged = false;  // the hello was good: the refusal follows the proof
  };
  const std::vector<Case> cases = {
      {"a hello with the token itself, and no nonce",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}, {"token", token}});
       }},
      {"a hello without a nonce",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}});
       }},
      {"a nonce too short",
       [&](FakeExtension& e) {
         // One character less than a good nonce.
         e.send_json({{"type", "hello"}, {"nonce", nonce.substr(1)}});
       }},
      {"a nonce in capitals",
       [&](FakeExtension& e) {
         // Capital A is a valid hexadecimal digit, so it is the letter case that is refused here.
         e.send_json({{"type", "hello"}, {"nonce", std::string(64, 'A')}});
       }},
      {"a nonce that is not a string",
       [&](FakeExtension& e) {
         e.send_json({{"type", "hello"}, {"nonce", 7}});
       }},
      {"the right hello in a binary frame",
       [&](FakeExtension& e) {
         // The same content as a good hello; only the kind of frame is wrong.
         e.send_binary(Json{{"type", "hello"}, {"nonce", nonce}}.dump());
       }},
      {"text that is not JSON", [&](FakeExtension& e) { e.send_text("hello " + nonce); }},
      {"a ping first",
       [&](FakeExtension& e) {
         e.send_json({{"type", "ping"}});
       }},
      {"a proof first",
       [&](FakeExtension& e) {
         // The proof is a string of 64 zeros, but its content plays no part: no challenge has been
         // sent that it could answer.
         e.send_json({{"type", "proof"}, {"proof", std::string(64, '0')}});
       }},
      {"a proof made with another token",
       [&](FakeExtension& e) {
         Exchange x;
         send_hello(e, x);
         // Both nonces are the right ones, so the refusal comes from the token alone.
         e.send_json({{"type", "proof"},
                      {"proof", pairing_proof(token + "0", PairingSide::extension, x.extension_nonce,
                                              x.program_nonce)}});
       },
       true},
      {"a hello again instead of the proof",
       [&](FakeExtension& e) {
         Exchange x;
         send_hello(e, x);
         // This hello would be fine as a first frame. After the challenge only a proof is
         // accepted, and a second hello does not start the exchange over.
         e.send_json({{"type", "hello"}, {"nonce", nonce}});
       },
       true},
      {"the proof in a binary frame",
       [&](FakeExtension& e) {
         Exchange x;
         send_hello(e, x);
         // The proof itself is correct here, so a server that ignored the frame kind would pair.
         e.send_binary(
             Json{{"type", "proof"},
                  {"proof", pairing_proof(token, PairingSide::extension, x.extension_nonce, x.program_nonce)}}
                 .dump());
       },
       true},
  };
  for (const Case& c : cases) {
    auto extension = FakeExtension::connect(port);
    ASSERT_TRUE(extension) << c.what;
    c.send(**extension);
    // A challenged case has the challenge as frame 0 and the error as frame 1; in the others the
    // error is frame 0. The count below then shows that nothing follows the error.
    const std::size_t seen = c.challenged ? 1 : 0;
    EXPECT_EQ((*extension)->next_frame(seen).value_or(Json()).dump(),
              R"({"message":"invalid pairing token","type":"error"})")
        << c.what;
    EXPECT_TRUE((*extension)->wait_closed()) << c.what;
    EXPECT_EQ((*extension)->frames().size(), seen + 1) << c.what;
  }
  EXPECT_FALSE(browser_connected(*state));
  EXPECT_TRUE(status_events().empty());
  // These refusals write no log line. The listening line was already cleared by start().
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BridgeServerTest, AnEmptyServerTokenPairsNothingAndProvesNothing) {
  const std::uint16_t port = start("");
  auto extension = FakeExtension::connect(port);
  ASSERT_TRUE(extension);
  // The client uses the same empty token, so the two sides agree and the server must still refuse.
  EXPECT_EQ((*extension)->pair("")->dump(), R"({"message":"invalid pairing token","type":"error"})");
  EXPECT_TRUE((*extension)->wait_closed());
  EXPECT_TRUE(status_events().empty());
}

TEST_F(BridgeServerTest, ConnectionsThatDoNotPairInTimeAreDropped) {
  // Both limits are set before start(), which takes them from the state. They are short because
  // this test waits for several of them to run out.
  state->timings.handshake = 150ms;
  state->timings.hello = 150ms;
  const std::uint16_t port = start();

  // Silent after the handshake.
  auto silent = FakeExtension::connect(port);
  ASSERT_TRUE(silent);
  EXPECT_TRUE((*silent)->wait_closed());
  EXPECT_TRUE(wait_for_log("[browser] connection ended: timed out waiting for hello"));

  // Silent after the challenge (an extension whose token is not the program's says nothing more).
  auto unproven = FakeExtension::connect(port);
  ASSERT_TRUE(unproven);
  // The extension side finds the mismatch: it checks the program's proof, sends none of its own
  // and stays connected. The server therefore sees only silence and ends the connection by
  // time-out.
  EXPECT_EQ((*unproven)->pair("another token").error().message(),
            "the program's proof does not hold for the token");
  EXPECT_TRUE((*unproven)->wait_closed());
  EXPECT_TRUE(wait_for_log("[browser] connection ended: timed out waiting for proof"));
  auto gone = FakeExtension::connect(port);
  ASSERT_TRUE(gone);
  Exchange exchange;
  // The connection is lost after the challenge and before the limit, which gives a different line
  // from the time-out above.
  send_hello(**gone, exchange);
  (*gone)->drop();
  EXPECT_TRUE(wait_for_log("[browser] connection ended: socket closed before proof"));

  // Silent before the handshake: a plain TCP connection that never sends a request.
  auto raw = RawConnection::connect(port);
  ASSERT_TRUE(raw);
  // The server has to close by itself here, since this client never sends a byte.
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
    // Both ways of leaving give the same line, so the test waits for two of them. The earlier
    // connections ended with other texts and do not add to the count.
    int count = 0;
    for (const auto& line : log.lines())
      count += line == "[browser] connection ended: socket closed before hello\n";
    return count == 2;
  }));
  EXPECT_TRUE(status_events().empty());
}

TEST_F(BridgeServerTest, AHandshakeFromAWebPageIsRefusedBeforeTheUpgrade) {
  const std::uint16_t port = start();
  // Covers a foreign site, a page served from loopback itself, the opaque origin "null" and a
  // local file. Being on the same machine is no reason to be let in.
  for (const std::string origin : {"https://evil.test", "http://127.0.0.1:8765", "null", "file://"}) {
    // Without this, the line from the previous origin would satisfy the wait below.
    log.clear();
    // connect() itself must fail: the refusal is an HTTP answer, and no WebSocket session begins.
    auto extension = FakeExtension::connect(port, FakeExtensionOptions{origin});
    ASSERT_FALSE(extension) << origin;
    EXPECT_EQ(extension.error().message(), "handshake refused with HTTP 403") << origin;
    EXPECT_TRUE(wait_for_log("[browser] connection ended: ws handshake refused: origin not allowed"))
        << origin;
  }
  // A client that sends no Origin is no web page: it pairs by proving the token like the extension.
  auto local = FakeExtension::connect(port, FakeExtensionOptions{std::nullopt});
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ((*local)->pair(kPairingToken)->value("type", ""), "welcome");
  // A single status event, from the client without an Origin; the refused handshakes caused none.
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
  // The real extension is not only paired but answers a command while the flood is still open.
  EXPECT_EQ(request("snapshot").value_or(Json()), "served");

  // The oldest were closed to make room; the newest still wait (the extension took one place).
  const std::size_t kept = kBridgeMaxUnpaired - 1;
  std::vector<bool> closed;
  // Closing takes a moment, so this polls until at least kFlood - kept connections have ended. The
  // exact set is checked afterwards.
  EXPECT_TRUE(eventually([&] {
    closed = flood->closed_by_peer(20ms);
    return std::count(closed.begin(), closed.end(), true) >= static_cast<long>(kFlood - kept);
  }));
  // The index follows the order of opening, so the closed connections must be the first kFlood -
  // kept and no later one.
  for (std::size_t i = 0; i < kFlood; ++i)
    EXPECT_EQ(closed[i], i < kFlood - kept) << i;
  int evicted = 0;
  for (const auto& line : log.lines())
    evicted += line == "[browser] connection ended: too many unpaired connections\n";
  // Every closed connection was ended for this reason, with one line for each.
  EXPECT_EQ(evicted, static_cast<int>(kFlood - kept));
}

TEST_F(BridgeServerTest, MessagesAreCappedInSizeTightlyBeforePairing) {
  // Two separate caps: 1024 bytes before pairing and 65536 after it. The padding of 2000
  // characters breaks the first but would be far below the second.
  state->limits.hello_message_max = 1024;
  state->limits.message_max = 64 * 1024;
  const std::uint16_t port = start();

  auto big_hello = FakeExtension::connect(port);
  ASSERT_TRUE(big_hello);
  (*big_hello)
      ->send_json({{"type", "hello"}, {"nonce", new_pairing_nonce()}, {"pad", std::string(2000, 'x')}});
  EXPECT_TRUE((*big_hello)->wait_closed());
  EXPECT_TRUE(wait_for_log("[browser] connection ended: ws read error"));
  EXPECT_TRUE(status_events().empty());

  // Paired: a reply just under the cap is delivered, one over it ends the connection.
  auto extension = pair();
  ASSERT_TRUE(extension);
  auto fits = start_request("get_text");
  // The text has 61440 bytes, which leaves about 4 KB below the cap for the rest of the reply. The
  // later one, with 71680 bytes, is over the cap by itself.
  extension->reply(extension->wait_commands(1).at(0), ok_reply(std::string(60 * 1024, 'a')));
  EXPECT_EQ(error_of(fits), "<ok: \"" + std::string(60 * 1024, 'a') + "\">");
  auto too_big = start_request("get_text");
  // wait_commands() counts from the start of the connection, so the second command is at index 1.
  extension->reply(extension->wait_commands(2).at(1), ok_reply(std::string(70 * 1024, 'a')));
  // The oversized reply is not reported as such to the caller: the connection ends, and the
  // waiting command fails with it.
  EXPECT_EQ(error_of(too_big), "browser connection closed before it answered 'get_text'");
  EXPECT_TRUE(extension->wait_closed());
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, false}; }));
}

TEST_F(BridgeServerTest, PingsAreAnsweredAtBothLevels) {
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  extension->send_json({{"type", "ping"}});
  // An additional member does not keep the ping from being answered.
  extension->send_json({{"type", "ping"}, {"n", 2}});
  // A ping of the WebSocket protocol, whose pong carries the same payload back. The two above are
  // JSON messages and get JSON pongs.
  extension->send_ping("beat-1");
  EXPECT_THAT(extension->wait_pongs(1), ElementsAre("beat-1"));

  // Frames go out in the order they were queued: after the challenge and the welcome, the two pongs, then
  // the command.
  auto command = start_request("list_tabs");
  // Waiting for the command means that everything queued before it has arrived as well.
  extension->wait_commands(1);
  const auto frames = extension->frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[2].dump(), R"({"type":"pong"})");
  EXPECT_EQ(frames[3].dump(), R"({"type":"pong"})");
  EXPECT_EQ(frames[4].value("type", ""), "command");
  extension->reply(frames[4], ok_reply());
  // The reply had no data of its own, and the caller gets null.
  EXPECT_EQ(error_of(command), "<ok: null>");
}

TEST_F(BridgeServerTest, CommandsCarryANewIdAndRepliesAreMatchedInAnyOrder) {
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  // The two requests run at the same time on the runtime, so their commands may arrive in either
  // order. They are told apart by action below, not by position.
  auto first = start_request("navigate", {{"url", "https://a.test"}, {"wait", "load"}});
  auto second = start_request("snapshot", {{"max_elements", 4000}});
  const auto commands = extension->wait_commands(2);
  ASSERT_EQ(commands.size(), 2u);

  // The shape of a random UUID: the third group starts with the version 4, and the fourth with 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const Json& command : commands) {
    // The four members are type, id, action and params.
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
  // An id that is a number must be passed over without ending the connection, since the proper
  // replies still have to arrive after it.
  extension->send_json({{"type", "result"}, {"id", 12}, {"ok", true}});
  extension->reply(snapshot, ok_reply({{"url", "https://a.test"}, {"title", "A"}}));
  extension->reply(snapshot, ok_reply("again"));
  extension->reply(navigate, failed_reply("net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_EQ(error_of(second), R"(<ok: {"title":"A","url":"https://a.test"}>)");
  EXPECT_EQ(error_of(first), "net::ERR_NAME_NOT_RESOLVED");
  // Each answered command has left the waiting table, and the stray replies added nothing to it.
  EXPECT_EQ(state->connection()->pending_count(), 0u);
  EXPECT_TRUE(log.lines() == Strings{"[browser] extension paired\n"});
}

TEST_F(BridgeServerTest, TheRegisteredBridgeSendsCommandsAndListsTabs) {
  start();
  // The bridge works on the same state as the server, so it sees the pairing below without being
  // told.
  ExtensionBridge bridge(state);
  EXPECT_FALSE(bridge.browser_connected());
  auto none = run_task(runtime, bridge.browser_request(app, "new_tab", {{"url", "about:blank"}}));
  EXPECT_EQ(none.error().message(), kNoBrowserConnected);
  auto no_tabs = run_task(runtime, bridge.browser_list_tabs(app));
  EXPECT_EQ(no_tabs.error().message(), kNoBrowserConnected);

  // Each action gets a different form of reply: a tab list with one bad entry, a success without
  // data, an "ok" that is a string, and a failure with an empty message.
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
  // The entry whose tab_id is the string "x" is left out, and the order of the others is kept.
  EXPECT_EQ(tabs->ids, (std::vector<Json>{3, 7}));
  EXPECT_EQ(tabs->active, Json(7));
  // A success without a data member gives null. The fallback "?" would show if the request had
  // failed.
  EXPECT_EQ(run_task(runtime, bridge.browser_request(app, "close_tab", {{"tab_id", 3}})).value_or("?"),
            Json());
  // The string "true" does not count as success. The reply has no error text either, so the
  // general message is used.
  EXPECT_EQ(run_task(runtime, bridge.browser_request(app, "switch_tab", {{"tab_id", 7}})).error().message(),
            "browser action failed");
  // An empty error text that was sent is passed on as it is; the general message is only for a
  // reply that has none.
  EXPECT_EQ(run_task(runtime, bridge.browser_request(app, "scroll", Json::object())).error().message(), "");
}

TEST_F(BridgeServerTest, ACommandWithoutAReplyTimesOutAndItsLateReplyIsIgnored) {
  state->timings.request = 200ms;
  start();
  auto extension = pair();
  ASSERT_TRUE(extension);
  // The message counts in whole seconds, and the limit of 200 ms is shown as 1s, not as 0s.
  EXPECT_EQ(request("snapshot", {{"max_elements", 4000}}).error().message(),
            "browser action 'snapshot' timed out after 1s");
  // The command is taken out of the table when it times out, so its id is unknown by the time the
  // reply comes.
  EXPECT_EQ(state->connection()->pending_count(), 0u);

  // The late reply goes out before the next request is made. The new command has another id and so
  // gets its own answer, "on time".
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
  // Both commands must have reached the extension before the drop, or a request could fail for
  // want of a connection and not because it was lost.
  ASSERT_EQ(extension->wait_commands(2).size(), 2u);
  // Keeps the connection object alive after the slot is emptied, so that its table and queue can
  // still be looked at.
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
  // A request made now never reaches a connection, so its message differs from that of the
  // commands which were waiting.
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
  // The whole log is compared: an orderly close leaves the two status lines and no "connection
  // ended" line.
  EXPECT_EQ(log.lines(), (Strings{"[browser] extension paired\n", "[browser] extension disconnected\n"}));
}

TEST_F(BridgeServerTest, ASecondPairingTakesTheSlotAndTheFirstEndsWithoutAnEvent) {
  start();
  auto first = pair();
  ASSERT_TRUE(first);
  auto bound_to_first = start_request("get_text");
  auto dies_with_first = start_request("snapshot");
  // Waiting here ensures that both requests went out on the first connection before the second
  // takes the slot.
  const auto first_commands = first->wait_commands(2);
  ASSERT_EQ(first_commands.size(), 2u);

  auto second = pair([](const Json&) { return ok_reply("from the second"); });
  ASSERT_TRUE(second);
  // Taking over reports true again, with no false in between, because a browser was connected
  // throughout.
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
  // Nothing was added after the takeover: the end of a connection that no longer holds the slot is
  // not a change of status.
  EXPECT_EQ(status_events(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(log_has("[browser] extension disconnected"));

  second->send_close();
  // Only the loss of the connection in the slot reports false.
  EXPECT_TRUE(eventually([&] { return status_events() == std::vector<bool>{true, true, false}; }));
  EXPECT_FALSE(browser_connected(*state));
}

TEST_F(BridgeServerTest, APortInUseIsOneLineAndNoServer) {
  const std::uint16_t port = start();
  // Passes the port that the fixture's server is still listening on, where start() would pass 0
  // and get a free one.
  auto second = BridgeServer::start(app, state, port, kPairingToken);
  ASSERT_FALSE(second);
  const std::string line = "cannot bind 127.0.0.1:" + std::to_string(port) +
                           ": Address already in use — browser control disabled this session";
  EXPECT_EQ(second.error().message(), line);
  // The caller's error and the log line carry the same text, the latter with its tag in front.
  EXPECT_EQ(log.lines(), Strings{"[browser] " + line + "\n"});
  EXPECT_FALSE(browser_connected(*state));
  // A failed start is no status change, so the shell gets no event at all.
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace kivo::testing
