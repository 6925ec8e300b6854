// Plain TCP on 127.0.0.1 for tests that talk to a listener byte by byte: connections that stay idle, close
// at once, or send a request in pieces, and the reply read to the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Sends `request` on a new connection and returns the whole reply (empty when refused).
std::string raw_exchange(std::uint16_t port, std::string_view request);

}  // namespace kivo::testing
