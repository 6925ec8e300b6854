// Plain TCP on 127.0.0.1 for tests that talk to a listener byte by byte: connections that stay idle, close
// at once, or send a request in pieces, and the reply read to the end.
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

namespace kivo::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; none when the connection is refused.
  static std::optional<RawConnection> connect(std::uint16_t port);
  RawConnection(RawConnection&&) noexcept;
  RawConnection& operator=(RawConnection&&) noexcept;
  ~RawConnection();

  bool send(std::string_view bytes);
  // Everything the peer sent until it closed the connection; none when `timeout` passed first.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close();

 private:
  struct Impl;
  explicit RawConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Many connections to one listener held open together on one context: a flood the listener must bear.
class ConnectionFlood {
 public:
  // Opens `count` connections to 127.0.0.1:port, one after the other; each sends `greeting(index)` at
  // once (nothing when empty). None when a connection is refused.
  static std::optional<ConnectionFlood> open(std::uint16_t port, std::size_t count,
                                             const std::function<std::string(std::size_t index)>& greeting);
  ConnectionFlood(ConnectionFlood&&) noexcept;
  ConnectionFlood& operator=(ConnectionFlood&&) noexcept;
  ~ConnectionFlood();

  // Which connections the listener has closed so far (waiting up to `settle` for closes under way).
  std::vector<bool> closed_by_peer(std::chrono::milliseconds settle);

 private:
  struct Impl;
  explicit ConnectionFlood(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends `request` on a new connection and returns the whole reply (empty when refused).
std::string raw_exchange(std::uint16_t port, std::string_view request);

}  // namespace kivo::testing
