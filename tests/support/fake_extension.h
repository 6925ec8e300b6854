// Plays the browser extension of the bridge: a WebSocket client on 127.0.0.1 that pairs by proving that it
// holds the token (and checking the program's proof first, as the extension does), records
// every frame the program sends, and answers commands (at once through an answer function, or later, in
// any order, through reply()). It runs on a thread of its own; every call here may come from any thread.
//
//   auto extension = FakeExtension::paired(port, token, [](const Json& command) -> std::optional<Json> {
//     if (command["action"] == "list_tabs") return ok_reply({{"tabs", Json::array()}});
//     return failed_reply("unknown action");
//   });
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace kivo::testing {

// The Origin a browser gives the extension's own pages and workers.
inline constexpr std::string_view kFakeExtensionOrigin = "chrome-extension://kivofakeextensionpairingtest";

struct FakeExtensionOptions {
  // The Origin header of the opening handshake; none sends no Origin header.
  std::optional<std::string> origin = std::string(kFakeExtensionOrigin);
};

// {"ok": true, "data": data}: the members of a successful "result" frame besides "type" and "id".
Json ok_reply(Json data = nullptr);
// {"ok": false, "error": error}.
Json failed_reply(std::string error);

class FakeExtension {
 public:
  // The members of the "result" frame that answers `command` (a whole "command" frame) besides "type"
  // and "id", or none to leave the command unanswered. Runs on the extension's thread.
  using Answer = std::function<std::optional<Json>(const Json& command)>;

  // Opens ws://127.0.0.1:{port}/ (the opening handshake only). Fails with "handshake refused with HTTP
  // {status}" when the server answers without upgrading, or with the connection's error.
  static Result<std::unique_ptr<FakeExtension>> connect(std::uint16_t port,
                                                        FakeExtensionOptions options = {});
  // connect() and pair(); fails unless the server welcomes the extension. `answer` is set before the hello.
  static Result<std::unique_ptr<FakeExtension>> paired(std::uint16_t port, std::string_view token,
                                                       Answer answer = {});

  FakeExtension(const FakeExtension&) = delete;
  FakeExtension& operator=(const FakeExtension&) = delete;
  // Drops the TCP connection (no closing handshake) and ends the thread.
  ~FakeExtension();

  // The pairing exchange: sends a hello with a fresh nonce and waits for the server's next text frame; when
  // it is a "challenge" whose proof holds for `token`, sends this side's proof and waits for the next one.
  // Returns the last frame: the "welcome" or "error" object (or whatever else the server sent). Fails when
  // no frame comes within `timeout`, or when the challenge's proof does not hold (then nothing is sent).
  Result<Json> pair(std::string_view token, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The next text frame after the first `seen` ones, or a failure after `timeout`.
  Result<Json> next_frame(std::size_t seen,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // --- sending: queued, written in order, one at a time ---
  void send_text(std::string text);
  void send_json(const Json& frame);
  void send_binary(std::string bytes);
  // A WebSocket ping frame.
  void send_ping(std::string payload);
  // Starts the WebSocket closing handshake.
  void send_close();
  // Closes the TCP connection at once.
  void drop();

  // --- receiving ---
  // Every text frame received, in order, parsed (a frame that is not JSON as a JSON string).
  std::vector<Json> frames() const;
  // Waits until `count` text frames have arrived; returns all frames so far.
  std::vector<Json> wait_frames(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The payloads of the WebSocket pong frames received.
  std::vector<std::string> pongs() const;
  std::vector<std::string> wait_pongs(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the connection has ended (the server closed it, or it was dropped); true when it has.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool closed() const;

  // --- commands ---
  // Answers every command that arrives from now on; an empty function leaves them for reply().
  void set_answer(Answer answer);
  // Every "command" frame received, in order.
  std::vector<Json> commands() const;
  std::vector<Json> wait_commands(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Sends {"type": "result", "id": the command's "id", ...fields}.
  void reply(const Json& command, Json fields);

  struct Impl;

 private:
  explicit FakeExtension(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivo::testing
