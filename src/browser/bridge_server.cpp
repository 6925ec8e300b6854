// The one translation unit of the program that holds the WebSocket implementation.
#include "browser/bridge_server.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/bridge_frames.h"
#include "browser/pairing_proof.h"
#include "util/log.h"

namespace kivo {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTag = "browser";
// The opening handshake's request head, at most.
constexpr std::uint32_t kHandshakeHeadMax = 8 * 1024;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

class BridgeSession;

}  // namespace

struct BridgeServer::Shared {
  Shared(App& app, std::shared_ptr<BrowserState> state, std::string token)
      : app(app),
        state(std::move(state)),
        token(std::move(token)),
        timings(this->state->timings),
        limits(this->state->limits),
        acceptor(asio::make_strand(app.executor())) {}

  // Counts a newly accepted connection among the unpaired ones, closing the oldest when there are too many.
  void admit(const std::shared_ptr<BridgeSession>& session);

  App& app;
  const std::shared_ptr<BrowserState> state;
  const std::string token;
  const BridgeTimings timings;
  const BridgeLimits limits;
  tcp::acceptor acceptor;  // used on its own strand only
  std::atomic<bool> closed{false};

  std::mutex unpaired_mutex;
  std::deque<std::weak_ptr<BridgeSession>> unpaired;  // in accept order
};

namespace {

std::string_view text_of(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// One accepted connection; every step runs on its strand.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(tcp::socket socket, std::shared_ptr<BridgeServer::Shared> server)
      : ws_(std::move(socket)), wake_(ws_.get_executor(), 1), server_(std::move(server)) {}

  Executor executor() { return ws_.get_executor(); }

  // Neither paired nor ended yet (read from any thread).
  bool waiting_for_pairing() const { return !paired_.load() && !ended_.load(); }

  // Closes the connection unless it has paired by the time this runs on its strand. From any thread.
  void evict() {
    asio::post(executor(), [self = shared_from_this()] {
      if (self->paired_) return;
      self->evicted_ = true;
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  // The connection task: its end is written as "[browser] connection ended: {}" when it carries an error.
  static Task<void> run(std::shared_ptr<BridgeSession> self) {
    const Status ended = co_await self->serve();
    self->ended_ = true;
    if (!ended) log_line(kTag, fmt::format("connection ended: {}", ended.error().message()));
  }

 private:
  Task<Status> serve() {
    auto& socket = beast::get_lowest_layer(ws_);
    socket.expires_after(server_->timings.handshake);
    if (Status accepted = co_await accept_handshake(); !accepted) co_return accepted;

    // The pairing exchange: the extension's nonce, the program's nonce and proof, the extension's proof.
    // Each step has the hello time-out; anything else than the expected frame is refused.
    ws_.read_message_max(server_->limits.hello_message_max);
    ws_.text(true);
    const std::string& token = server_->token;
    socket.expires_after(server_->timings.hello);
    Result<InboundFrame> hello = co_await read_pairing_frame("hello");
    if (!hello) co_return std::move(hello).error();
    if (hello->kind != InboundFrame::Kind::hello || !is_pairing_nonce(hello->nonce) || token.empty())
      co_return co_await refuse();

    const std::string nonce = new_pairing_nonce();
    std::string challenge =
        challenge_frame(nonce, pairing_proof(token, PairingSide::program, hello->nonce, nonce));
    co_await write_once(std::move(challenge));
    socket.expires_after(server_->timings.hello);
    Result<InboundFrame> proof = co_await read_pairing_frame("proof");
    if (!proof) co_return std::move(proof).error();
    if (proof->kind != InboundFrame::Kind::proof ||
        !pairing_proof_matches(token, PairingSide::extension, hello->nonce, nonce, proof->proof))
      co_return co_await refuse();

    paired_ = true;
    co_await write_once(welcome_frame());
    socket.expires_never();
    ws_.read_message_max(server_->limits.message_max);

    std::weak_ptr<BridgeSession> weak = weak_from_this();
    auto connection = std::make_shared<BridgeConnection>(executor(), [weak] {
      if (auto self = weak.lock()) (void)self->wake_.try_send(boost::system::error_code{});
    });
    server_->state->hold_connection(server_->app, connection);
    log_line(kTag, "extension paired");
    spawn_detached(executor(), write_loop(shared_from_this(), connection), std::string(kTag));

    Status read = co_await read_loop(*connection);
    clean_up(*connection);
    co_return read;
  }

  // Reads the opening handshake's request and, when its Origin may pair, answers it with the upgrade.
  Task<Status> accept_handshake() {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHandshakeHeadMax);
    auto [read_error, read] = co_await http::async_read(ws_.next_layer(), buffer, parser, kAsTuple);
    if (read_error) co_return failure("ws handshake failed");

    const auto& request = parser.get();
    std::optional<std::string_view> origin;
    if (const auto it = request.find(http::field::origin); it != request.end())
      origin = std::string_view(it->value().data(), it->value().size());
    if (!handshake_origin_allowed(origin)) {
      http::response<http::string_body> refusal(http::status::forbidden, request.version());
      refusal.set(http::field::server, "kivo");
      refusal.set(http::field::content_type, "text/plain");
      refusal.set(http::field::connection, "close");
      refusal.body() = "origin not allowed\n";
      refusal.prepare_payload();
      [[maybe_unused]] auto [write_error, written] =
          co_await http::async_write(ws_.next_layer(), refusal, kAsTuple);
      beast::get_lowest_layer(ws_).close();
      co_return failure("ws handshake refused: origin not allowed");
    }

    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kivo"); }));
    auto [accept_error] = co_await ws_.async_accept(request, kAsTuple);
    if (accept_error) co_return failure("ws handshake failed");
    co_return Status{};
  }

  // One message of the pairing exchange, where `what` ("hello", "proof") names it in the errors.
  Task<Result<InboundFrame>> read_pairing_frame(std::string_view what) {
    auto [error, size] = co_await ws_.async_read(buffer_, kAsTuple);
    if (error) {
      if (error == beast::error::timeout) co_return failure(fmt::format("timed out waiting for {}", what));
      if (error == websocket::error::closed || error == asio::error::eof)
        co_return failure(fmt::format("socket closed before {}", what));
      co_return failure("ws read error");
    }
    InboundFrame frame = read_inbound_frame(ws_.got_text(), text_of(buffer_));
    buffer_.consume(buffer_.size());
    co_return frame;
  }

  // Pairing refused: the error frame, then the socket is dropped without a closing handshake.
  Task<Status> refuse() {
    co_await write_once(pairing_refused_frame());
    beast::get_lowest_layer(ws_).close();
    co_return Status{};
  }

  // `message`, unless the connection was closed to make room for a newer one.
  Error failure(std::string_view message) const {
    if (evicted_) return Error("too many unpaired connections");
    return Error(std::string(message));
  }

  // A frame written by the session itself, before the writer runs; a failure is ignored.
  Task<void> write_once(std::string frame) {
    [[maybe_unused]] auto [error, written] = co_await ws_.async_write(asio::buffer(frame), kAsTuple);
  }

  // Reads until a close frame, the end of the stream or a read error. WebSocket pings are answered by
  // the WebSocket layer itself (a pong with the same payload), in turn with the writer's frames.
  Task<Status> read_loop(BridgeConnection& connection) {
    for (;;) {
      auto [error, size] = co_await ws_.async_read(buffer_, kAsTuple);
      if (error == websocket::error::closed || error == asio::error::eof) co_return Status{};
      if (error) co_return Error("ws read error");
      InboundFrame frame = read_inbound_frame(ws_.got_text(), text_of(buffer_));
      buffer_.consume(buffer_.size());
      switch (frame.kind) {
        case InboundFrame::Kind::ping:
          (void)connection.queue(pong_frame());
          break;
        case InboundFrame::Kind::result:
          (void)connection.deliver(frame.id, std::move(frame.object));
          break;
        case InboundFrame::Kind::hello:
        case InboundFrame::Kind::proof:
        case InboundFrame::Kind::other:
          break;
      }
    }
  }

  // The connection's one writer: the queued frames in order, one write at a time, until the queue closes
  // or a write fails (which closes the queue; the reader runs on until the stream ends).
  static Task<void> write_loop(std::shared_ptr<BridgeSession> self,
                               std::shared_ptr<BridgeConnection> connection) {
    for (;;) {
      std::optional<std::string> frame = connection->take_frame();
      if (!frame) {
        if (connection->queue_closed()) break;
        [[maybe_unused]] auto [woken] = co_await self->wake_.async_receive(kAsTuple);
        continue;
      }
      auto [error, written] = co_await self->ws_.async_write(asio::buffer(*frame), kAsTuple);
      if (error) break;
    }
    connection->close_queue();
  }

  void clean_up(BridgeConnection& connection) {
    if (server_->state->release_connection(server_->app, connection))
      log_line(kTag, "extension disconnected");
    connection.fail_pending();
    connection.close_queue();  // the writer stops; frames still queued are not sent
    beast::get_lowest_layer(ws_).close();
  }

  websocket::stream<beast::tcp_stream> ws_;
  // Wakes the writer after a frame was queued; one pending signal is enough.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
  beast::flat_buffer buffer_;
  std::shared_ptr<BridgeServer::Shared> server_;
  std::atomic<bool> paired_{false};
  std::atomic<bool> ended_{false};
  bool evicted_ = false;  // on the strand only
};

Task<void> accept_loop(std::shared_ptr<BridgeServer::Shared> server) {
  for (;;) {
    tcp::socket socket(asio::make_strand(server->app.executor()));
    auto [error] = co_await server->acceptor.async_accept(socket, kAsTuple);
    if (server->closed) co_return;
    if (error) {
      log_line(kTag, fmt::format("accept error: {}", error.message()));
      co_await sleep_for(server->timings.accept_retry);
      continue;
    }
    auto session = std::make_shared<BridgeSession>(std::move(socket), server);
    server->admit(session);
    spawn_detached(session->executor(), BridgeSession::run(session), std::string(kTag));
  }
}

}  // namespace

void BridgeServer::Shared::admit(const std::shared_ptr<BridgeSession>& session) {
  std::vector<std::shared_ptr<BridgeSession>> evicted;
  {
    std::lock_guard lock(unpaired_mutex);
    std::erase_if(unpaired, [](const std::weak_ptr<BridgeSession>& weak) {
      const auto waiting = weak.lock();
      return !waiting || !waiting->waiting_for_pairing();
    });
    const std::size_t room = limits.max_unpaired > 0 ? limits.max_unpaired - 1 : 0;
    while (unpaired.size() > room) {
      if (auto oldest = unpaired.front().lock()) evicted.push_back(std::move(oldest));
      unpaired.pop_front();
    }
    unpaired.push_back(session);
  }
  for (const auto& oldest : evicted)
    oldest->evict();
}

BridgeServer::BridgeServer(std::shared_ptr<Shared> shared, std::uint16_t port)
    : shared_(std::move(shared)), port_(port) {}

BridgeServer::~BridgeServer() = default;

Result<std::shared_ptr<BridgeServer>> BridgeServer::start(App& app, std::shared_ptr<BrowserState> state,
                                                          std::uint16_t port, std::string token) {
  const std::string address = fmt::format("127.0.0.1:{}", port);
  auto shared = std::make_shared<Shared>(app, std::move(state), std::move(token));
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code error;
  auto& acceptor = shared->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  std::uint16_t bound = port;
  if (!error) bound = acceptor.local_endpoint(error).port();
  if (error) {
    std::string message =
        fmt::format("cannot bind {}: {} — browser control disabled this session", address, error.message());
    log_line(kTag, message);
    return Error(std::move(message));
  }
  log_line(kTag, fmt::format("control server listening on ws://127.0.0.1:{}", bound));
  spawn_detached(acceptor.get_executor(), accept_loop(shared), std::string(kTag));
  return std::shared_ptr<BridgeServer>(new BridgeServer(std::move(shared), bound));
}

std::uint16_t BridgeServer::port() const {
  return port_;
}

void BridgeServer::close() {
  shared_->closed = true;
  asio::post(shared_->acceptor.get_executor(), [shared = shared_] {
    boost::system::error_code ignored;
    shared->acceptor.close(ignored);
  });
}

}  // namespace kivo
