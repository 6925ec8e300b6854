#include "support/raw_tcp.h"

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace kivo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The socket is declared after the context it is built on, so it is destroyed first.
struct RawConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

RawConnection::RawConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawConnection::RawConnection(RawConnection&&) noexcept = default;
RawConnection& RawConnection::operator=(RawConnection&&) noexcept = default;
// A moved-from connection has no Impl left, so there is nothing to close.
RawConnection::~RawConnection() {
  if (impl_) close();
}

std::optional<RawConnection> RawConnection::connect(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code error;
  impl->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
  if (error) return std::nullopt;
  return RawConnection(std::move(impl));
}

// asio::write goes on until all bytes are handed over or an error occurs; true does not mean that
// the peer has read them.
bool RawConnection::send(std::string_view bytes) {
  boost::system::error_code error;
  asio::write(impl_->socket, asio::buffer(bytes), error);
  return !error;
}

std::optional<std::string> RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
  std::string received;
  auto buffer = asio::dynamic_buffer(received);
  bool done = false;
  // Without a completion condition the read goes on until an error, so the peer's end of stream is
  // the normal finish, and a reset counts as one too.
  asio::async_read(impl_->socket, buffer,
                   [&](const boost::system::error_code&, std::size_t) { done = true; });
  impl_->io.restart();
  impl_->io.run_for(timeout);
  if (!done) {
    boost::system::error_code ignored;
    // The pending handler refers to locals of this call, so it must be cancelled and run to its
    // end before they go away.
    impl_->socket.cancel(ignored);
    impl_->io.restart();
    impl_->io.run();
    return std::nullopt;
  }
  return received;
}

void RawConnection::close() {
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

struct ConnectionFlood::Impl {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::vector<std::unique_ptr<std::array<char, 512>>> buffers;
  std::vector<bool> closed;

  // Reads (and drops) whatever connection `index` receives until it ends.
  void read(std::size_t index) {
    sockets[index]->async_read_some(asio::buffer(*buffers[index]),
                                    [this, index](const boost::system::error_code& error, std::size_t) {
                                      // The end of the stream arrives as an error too, so either a
                                      // close or a reset marks the connection closed.
                                      if (error) {
                                        closed[index] = true;
                                        return;
                                      }
                                      read(index);
                                    });
  }
};

ConnectionFlood::ConnectionFlood(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConnectionFlood::ConnectionFlood(ConnectionFlood&&) noexcept = default;
ConnectionFlood& ConnectionFlood::operator=(ConnectionFlood&&) noexcept = default;
ConnectionFlood::~ConnectionFlood() {
  if (!impl_) return;
  boost::system::error_code ignored;
  for (auto& socket : impl_->sockets)
    socket->close(ignored);
  // Closing aborts the pending reads; this run lets their handlers finish while the Impl they
  // point to still exists.
  impl_->io.restart();
  impl_->io.run();
}

std::optional<ConnectionFlood> ConnectionFlood::open(
    std::uint16_t port, std::size_t count, const std::function<std::string(std::size_t index)>& greeting) {
  auto impl = std::make_unique<Impl>();
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  for (std::size_t i = 0; i < count; ++i) {
    auto socket = std::make_unique<tcp::socket>(impl->io);
    boost::system::error_code error;
    socket->connect(endpoint, error);
    if (error) return std::nullopt;
    const std::string bytes = greeting ? greeting(i) : std::string();
    if (!bytes.empty()) asio::write(*socket, asio::buffer(bytes), error);
    impl->sockets.push_back(std::move(socket));
    impl->buffers.push_back(std::make_unique<std::array<char, 512>>());
    impl->closed.push_back(false);
  }
  for (std::size_t i = 0; i < count; ++i)
    impl->read(i);
  return ConnectionFlood(std::move(impl));
}

// Waits the whole `settle` while a connection is still open, and returns early once all have
// closed, as no read is pending then.
std::vector<bool> ConnectionFlood::closed_by_peer(std::chrono::milliseconds settle) {
  impl_->io.restart();
  impl_->io.run_for(settle);
  return impl_->closed;
}

std::string raw_exchange(std::uint16_t port, std::string_view request) {
  auto connection = RawConnection::connect(port);
  if (!connection) return {};
  connection->send(request);
  // "<no end>" tells a peer that kept the connection open past the default timeout from one that
  // closed without a reply.
  return connection->read_until_closed().value_or("<no end>");
}

}  // namespace kivo::testing
