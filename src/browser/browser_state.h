// The browser bridge's managed state: the slot holding the current paired extension connection, the
// bridge's time limits and bounds, and the browser-control lock, which one run holds for the whole of a
// browser hand-off so that one run at a time drives the browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "browser/bridge_connection.h"
#include "runtime/permit_lock.h"
#include "util/time.h"

namespace kivo {

class App;

// To all windows: true on each pairing, false when the connection held in the slot ends.
inline constexpr std::string_view kBrowserStatusEvent = "browser:status";

// How long a connection may take for its opening handshake, counted from the accept.
inline constexpr Clock::duration kBridgeHandshakeTimeout = std::chrono::seconds(10);
// How long a connection may stay silent after its handshake before it must have sent its hello, and after
// the program's challenge before it must have sent its proof.
inline constexpr Clock::duration kBridgeHelloTimeout = std::chrono::seconds(10);
// How long a command waits for its reply, counted from the moment its frame was queued.
inline constexpr Clock::duration kBridgeRequestTimeout = std::chrono::seconds(30);
// The pause after a failed accept.
inline constexpr Clock::duration kBridgeAcceptRetryPause = std::chrono::milliseconds(500);

// Connections that are not paired yet (handshaking or in the pairing exchange) at one time; a new one
// beyond this closes the oldest of them.
inline constexpr std::size_t kBridgeMaxUnpaired = 64;
// The largest message read before pairing (a hello or a proof is some 100 bytes).
inline constexpr std::size_t kBridgeHelloMessageMax = 64 * 1024;
// The largest message read from a paired extension (page snapshots and data replies).
inline constexpr std::size_t kBridgeMessageMax = 64 * 1024 * 1024;

struct BridgeTimings {
  Clock::duration handshake = kBridgeHandshakeTimeout;
  Clock::duration hello = kBridgeHelloTimeout;
  Clock::duration request = kBridgeRequestTimeout;
  Clock::duration accept_retry = kBridgeAcceptRetryPause;
};

struct BridgeLimits {
  std::size_t max_unpaired = kBridgeMaxUnpaired;
  std::size_t hello_message_max = kBridgeHelloMessageMax;
  std::size_t message_max = kBridgeMessageMax;
};

class BrowserState {
 public:
  PermitLock browser_lock;
  // Read by the server when it starts and by each command when it is sent; tests shorten them first.
  BridgeTimings timings;
  BridgeLimits limits;

  // The connection in the slot, or null.
  std::shared_ptr<BridgeConnection> connection() const;

  // Puts a newly paired connection in the slot (an older one is only dropped from it: it keeps running)
  // and emits "browser:status" true while the slot is held, so that status events follow the slot's
  // changes in order.
  void hold_connection(App& app, std::shared_ptr<BridgeConnection> connection);

  // Called when `ended` ends: when the slot holds this very connection, empties it, emits
  // "browser:status" false while the slot is held, and returns true; otherwise changes nothing.
  bool release_connection(App& app, const BridgeConnection& ended);

 private:
  mutable std::mutex connection_mutex_;
  std::shared_ptr<BridgeConnection> connection_;
};

// True while a paired extension connection is held.
bool browser_connected(const BrowserState& state);

}  // namespace kivo
