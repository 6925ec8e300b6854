/*
 * Waits on a local port for the browser to return from sign-in and turns that visit into one
 * result. The accept loop, the sessions and failer() all report to Shared::finish(), where the
 * first outcome is kept and cancels the timer on which serve_until_callback() sleeps; that
 * coroutine then hands the outcome to wait_for_callback() and closes what is still open. Shared
 * has no lock: once the wait has started its state belongs to the strand, so open() and port()
 * come before wait_for_callback().
 */
#include "backend/loopback_listener.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "backend/sign_in_callback.h"

namespace kivo {

using tcp = asio::ip::tcp;
using Strand = asio::strand<Executor>;
using StrandSocket = asio::basic_stream_socket<tcp, Strand>;

namespace {

class LoopbackSession;

}  // namespace

// Held by shared_ptr in the listener object and in the coroutines spawned here, since detached
// ones may still be unwinding after the listener is gone.
struct LoopbackListener::Shared {
  explicit Shared(const Executor& executor) : strand(asio::make_strand(executor)), acceptor(strand) {}

  // The rest is touched on the strand only.
  bool finished() const { return outcome.has_value() || closed; }
  // The first outcome ends the wait; later ones are dropped.
  void finish(Result<SignInCallback> result) {
    // After close_all() an outcome is dropped too, so a session that ends late cannot change a
    // result already handed out.
    if (finished()) return;
    outcome.emplace(std::move(result));
    wake.cancel();
  }
  void close_all();

  Strand strand;
  asio::basic_socket_acceptor<tcp, Strand> acceptor;
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Strand> wake{strand};
  std::string website_base;
  std::optional<Result<SignInCallback>> outcome;
  std::vector<std::weak_ptr<LoopbackSession>> sessions;
  bool closed = false;
};

namespace {

// One accepted connection: read once up to the end of the request head, answer, close.
class LoopbackSession {
 public:
  explicit LoopbackSession(StrandSocket socket) : socket_(std::move(socket)) {}

  // May run twice, from the session itself and from close_all(), so errors are ignored. Closing
  // during a pending read makes that read fail, and run() then ends without a reply.
  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // `self` keeps the session alive while it is served (the listener holds it weakly).
  static Task<void> serve(std::shared_ptr<LoopbackSession> self,
                          std::shared_ptr<LoopbackListener::Shared> listener) {
    co_await self->run(*listener);
  }

 private:
  Task<void> run(LoopbackListener::Shared& listener) {
    if (!co_await read_head()) {
      close();
      co_return;
    }
    // Another connection may have ended the wait while this one was being read.
    if (listener.finished()) {
      close();
      co_return;
    }
    const CallbackDecision decision =
        decide_callback(parse_callback_request(request_), listener.website_base);
    // A request that is not the callback leaves the wait running, so the browser can still bring
    // the real one on another connection.
    if (decision.kind == CallbackDecision::Kind::not_found) {
      co_await write_reply(kLoopbackNotFoundReply);
      close();
      co_return;
    }
    // The reply goes out before finish(), which wakes the coroutine that closes the open sessions
    // and could cut the redirect short.
    co_await write_loopback_reply(decision.location);
    close();
    if (decision.kind == CallbackDecision::Kind::callback) {
      listener.finish(SignInCallback{decision.state, decision.code});
    } else {
      listener.finish(Error(decision.message));
    }
  }

  // Reads until the request head is complete, the read limit is reached or the peer stops sending.
  // False when there is nothing to answer: nothing was read, or the connection failed.
  Task<bool> read_head() {
    std::array<char, kLoopbackReadLimit> chunk;
    while (request_.size() < kLoopbackReadLimit && !request_head_complete(request_)) {
      // The buffer shrinks to what the limit still allows: with 8000 bytes already held, at most
      // 192 more are read.
      auto [error, read] =
          co_await socket_.async_read_some(asio::buffer(chunk.data(), kLoopbackReadLimit - request_.size()),
                                           asio::as_tuple(asio::use_awaitable));
      request_.append(chunk.data(), read);
      // A peer that stops sending after some bytes still gets an answer; another error gives up
      // the connection even if bytes came.
      if (error == asio::error::eof) break;
      if (error) co_return false;
    }
    co_return !request_.empty();
  }

  // Writes the whole reply; a failed write ends the writing and is otherwise ignored.
  Task<void> write_reply(std::string_view reply) {
    [[maybe_unused]] auto [error, written] =
        co_await asio::async_write(socket_, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  }

  Task<void> write_loopback_reply(std::string_view location) {
    const std::string reply = loopback_redirect_reply(location);
    co_await write_reply(reply);
  }

  StrandSocket socket_;
  std::string request_;
};

Task<void> accept_loop(std::shared_ptr<LoopbackListener::Shared> listener) {
  while (!listener->finished()) {
    auto [error, socket] = co_await listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor completes a pending accept with an error; checking here first keeps
    // that from being taken for a failure.
    if (listener->finished()) co_return;
    if (error) {
      listener->finish(Error(fmt::format("sign-in listener failed: {}", error.message())));
      co_return;
    }
    auto session = std::make_shared<LoopbackSession>(std::move(socket));
    // Entries of ended sessions are dropped at each accept, which keeps the list from growing with
    // every connection.
    std::erase_if(listener->sessions, [](const auto& weak) { return weak.expired(); });
    listener->sessions.push_back(session);
    asio::co_spawn(listener->strand, LoopbackSession::serve(session, listener), asio::detached);
  }
}

// Runs on the listener's strand; leaves the outcome in `out`.
Task<void> serve_until_callback(std::shared_ptr<LoopbackListener::Shared> listener,
                                Clock::time_point deadline, std::string website_base,
                                std::shared_ptr<std::optional<Result<SignInCallback>>> out) {
  listener->website_base = std::move(website_base);
  listener->wake.expires_at(deadline);
  asio::co_spawn(listener->strand, accept_loop(listener), asio::detached);
  // The timer wakes either at the deadline or when finish() cancels it. If failer() reported an
  // error before the wait began, the loop is not entered at all.
  while (!listener->finished() && Clock::now() < deadline) {
    boost::system::error_code ignored;
    co_await listener->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Checked before the time, so a callback that arrived just at the deadline still counts.
  if (listener->outcome) {
    out->emplace(std::move(*listener->outcome));
  } else {
    out->emplace(Error(std::string(kSignInTimedOut)));
  }
  listener->close_all();
}

}  // namespace

void LoopbackListener::Shared::close_all() {
  closed = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->close();
  }
  sessions.clear();
}

LoopbackListener::LoopbackListener(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// If no wait was started, the port is released when Shared's last owner goes, through the
// acceptor's destructor.
LoopbackListener::~LoopbackListener() = default;

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(const Executor& executor) {
  auto shared = std::make_shared<Shared>(executor);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  shared->acceptor.open(endpoint.protocol(), error);
  if (!error) shared->acceptor.bind(endpoint, error);
  if (!error) shared->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return make_error("could not open a local port for sign-in: {}", error.message());
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(shared)));
}

Result<std::uint16_t> LoopbackListener::port() const {
  boost::system::error_code error;
  const tcp::endpoint endpoint = shared_->acceptor.local_endpoint(error);
  if (error) return Error(error.message());
  return endpoint.port();
}

std::function<void(Error)> LoopbackListener::failer() const {
  // The weak pointer lets a browser callback that outlives the sign-in find nothing and return,
  // and post() moves the call onto the strand that finish() needs.
  return [weak = std::weak_ptr<Shared>(shared_)](Error error) {
    auto shared = weak.lock();
    if (!shared) return;
    asio::post(shared->strand,
               [shared, error = std::move(error)]() mutable { shared->finish(std::move(error)); });
  };
}

Task<Result<SignInCallback>> LoopbackListener::wait_for_callback(Clock::time_point deadline,
                                                                 std::string website_base) {
  auto out = std::make_shared<std::optional<Result<SignInCallback>>>();
  co_await asio::co_spawn(shared_->strand,
                          serve_until_callback(shared_, deadline, std::move(website_base), out),
                          asio::use_awaitable);
  co_return std::move(**out);
}

}  // namespace kivo
