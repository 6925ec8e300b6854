// The bridge server: a WebSocket server on 127.0.0.1 with which the browser extension pairs by proving that
// it holds the pairing token (pairing_proof.h); the token itself never crosses the socket.
//
// Each accepted connection is a session with its own strand: the opening handshake (refused before the
// upgrade when its Origin is a web page), then the hello with the extension's nonce, answered with the
// program's nonce and proof, then the extension's proof, each within the hello time-out. A right proof
// pairs: the session answers "welcome", becomes the connection in the slot of `BrowserState`
// ("browser:status" true) and runs a reader (pings, command replies) and a writer (the connection's queue,
// one frame at a time) until the socket ends; then the slot is emptied if it still holds this connection
// ("browser:status" false), and its waiting commands fail at once. A malformed hello or a wrong proof gets
// the "invalid pairing token" error frame and the connection is dropped.
//
// Bounds: the handshake and the hello each have a time-out; at most `BridgeLimits::max_unpaired`
// connections wait for pairing at once (a newer one closes the oldest); messages are capped in size,
// tightly before pairing. The limits and time-outs are those of `BrowserState` when the server starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browser/browser_state.h"
#include "context/app.h"
#include "util/error.h"

namespace kivo {

class BridgeServer {
 public:
  // Binds 127.0.0.1:`port` (0: a port the system picks), writes "[browser] control server listening on
  // ws://127.0.0.1:{port}" and accepts connections on the runtime for the rest of the run (or until
  // close()). The token is the one both sides prove they hold; an empty token pairs nothing.
  // When the address cannot be bound, writes "[browser] cannot bind 127.0.0.1:{port}: {reason} — browser
  // control disabled this session" and fails with that text; nothing else changes.
  static Result<std::shared_ptr<BridgeServer>> start(App& app, std::shared_ptr<BrowserState> state,
                                                     std::uint16_t port, std::string token);

  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  ~BridgeServer();

  // The port the server listens on.
  std::uint16_t port() const;
  // Stops accepting; connections already accepted run on.
  void close();

  struct Shared;

 private:
  BridgeServer(std::shared_ptr<Shared> shared, std::uint16_t port);
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
};

}  // namespace kivo
