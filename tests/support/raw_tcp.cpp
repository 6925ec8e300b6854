#include "support/raw_tcp.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace kivo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RawConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

RawConnection::RawConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawConnection::RawConnection(RawConnection&&) noexcept = default;
RawConnection& RawConnection::operator=(RawConnection&&) noexcept = default;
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

bool RawConnection::send(std::string_view bytes) {
  boost::system::error_code error;
  asio::write(impl_->socket, asio::buffer(bytes), error);
  return !error;
}

std::optional<std::string> RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
  std::string received;
  auto buffer = asio::dynamic_buffer(received);
  bool done = false;
  asio::async_read(impl_->socket, buffer,
                   [&](const boost::system::error_code&, std::size_t) { done = true; });
  impl_->io.restart();
  impl_->io.run_for(timeout);
  if (!done) {
    boost::system::error_code ignored;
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

std::string raw_exchange(std::uint16_t port, std::string_view request) {
  auto connection = RawConnection::connect(port);
  if (!connection) return {};
  connection->send(request);
  return connection->read_until_closed().value_or("<no end>");
}

}  // namespace kivo::testing
