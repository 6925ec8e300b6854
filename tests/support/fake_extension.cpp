/*
 * Two coroutines share one WebSocket on a single thread: one reads and records frames and answers
 * commands, the other writes queued frames one after another. Calls from other threads post their
 * frames to that thread, while recorded results are read under a mutex and waited for through a
 * condition variable. Connecting and the opening handshake run on the caller's thread before the
 * coroutines start; pairing is then built from the ordinary send and wait calls. Shutting down
 * closes the socket, which makes both coroutines end and lets the thread be joined.
 */
#include "support/fake_extension.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/pairing_proof.h"

namespace kivo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes each await return its error code in a tuple instead of throwing, so the loops can end
// quietly when the connection does.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Each kind of outgoing frame has its own type, and write_loop() chooses the WebSocket call by the
// type it finds in the variant.
struct TextOut {
  std::string text;
};
struct BinaryOut {
  std::string bytes;
};
struct PingOut {
  std::string payload;
};
struct CloseOut {};
using Outgoing = std::variant<TextOut, BinaryOut, PingOut, CloseOut>;

// A missing member or one that is not text gives an empty string, so a malformed challenge goes
// through the same proof check as any other.
std::string string_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Held by shared_ptr because the coroutines and posted handlers keep it alive while they are
// pending. The socket, queue and timer belong to the extension's thread once it runs.
struct FakeExtension::Impl : std::enable_shared_from_this<FakeExtension::Impl> {
  Impl() : work(io.get_executor()), ws(io), wake(io) {}

  // --- on the extension's thread ---
  void push(Outgoing out) {
    outgoing.push_back(std::move(out));
    // Wakes a waiting write_loop(). If it is in the middle of a write, nothing is lost, as it
    // looks at the queue again before it waits.
    wake.cancel();
  }

  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    for (;;) {
      // Pings, pongs and close frames are also handled inside this read, so pongs reach the
      // control callback only while it is pending.
      auto [error, size] = co_await ws.async_read(buffer, kAsTuple);
      if (error) break;
      if (ws.got_text()) received(beast::buffers_to_string(buffer.data()));
      // Without this the next message would be appended to the one just handled. Binary messages
      // are dropped here unrecorded.
      buffer.consume(buffer.size());
    }
    std::lock_guard lock(mutex);
    // Reached on any read error, whether the server closed the connection or drop() did.
    ended = true;
    changed.notify_all();
  }

  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    for (;;) {
      if (outgoing.empty()) {
        if (stopped) co_return;
        // The timer serves as a signal: it never expires in practice, and only a cancel from
        // push() or shut_down() ends the wait.
        wake.expires_at(asio::steady_timer::time_point::max());
        [[maybe_unused]] auto [woken] = co_await wake.async_wait(kAsTuple);
        continue;
      }
      Outgoing out = std::move(outgoing.front());
      outgoing.pop_front();
      boost::system::error_code error;
      if (auto* text = std::get_if<TextOut>(&out)) {
        ws.text(true);
        std::tie(error, std::ignore) = co_await ws.async_write(asio::buffer(text->text), kAsTuple);
      } else if (auto* binary = std::get_if<BinaryOut>(&out)) {
        ws.binary(true);
        std::tie(error, std::ignore) = co_await ws.async_write(asio::buffer(binary->bytes), kAsTuple);
      } else if (auto* ping = std::get_if<PingOut>(&out)) {
        websocket::ping_data payload;
        // A control frame holds at most 125 bytes, so a payload of 200 is cut to its first 125.
        payload.assign(ping->payload.data(), std::min(ping->payload.size(), payload.max_size()));
        std::tie(error) = co_await ws.async_ping(payload, kAsTuple);
      } else {
        std::tie(error) = co_await ws.async_close(websocket::close_code::normal, kAsTuple);
      }
      // The first failed write ends sending for good, and anything still queued stays unsent.
      if (error) co_return;
    }
  }

  void received(std::string text) {
    Json frame = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Text that is not JSON is kept as a JSON string, so it still counts as a frame and later
    // indexes stay right.
    if (frame.is_discarded()) frame = Json(std::move(text));
    const bool command = frame.is_object() && frame.value("type", Json()) == "command";
    Answer answer_now;
    if (command) {
      std::lock_guard lock(mutex);
      // Copied so that the function runs without the lock and may itself call frames() or
      // set_answer(). It must not wait for further frames, since it occupies the thread that
      // receives them.
      answer_now = answer;
    }
    // Answered before it is recorded: a test that sees the command recorded sees its answer queued.
    if (answer_now) {
      if (std::optional<Json> fields = answer_now(frame))
        push(TextOut{result_frame(frame, std::move(*fields))});
    }
    std::lock_guard lock(mutex);
    // The index is taken before the frame is added: with a challenge and a welcome already
    // recorded, the first command gets index 2.
    if (command) command_indexes.push_back(frames.size());
    frames.push_back(std::move(frame));
    changed.notify_all();
  }

  static std::string result_frame(const Json& command, Json fields) {
    // The type and id are set last, so they replace members of the same name in the given fields.
    // A command with id 7 and fields with ok true gives ok true, type "result" and id 7; fields
    // that are not an object count as empty, and a missing id becomes null.
    Json result = fields.is_object() ? std::move(fields) : Json::object();
    result["type"] = "result";
    result["id"] = command.is_object() ? command.value("id", Json()) : Json();
    return result.dump();
  }

  // --- from any thread ---
  void post(Outgoing out) {
    // Handlers posted from one thread run in the order posted, which keeps that caller's frames in
    // order.
    asio::post(io,
               [self = shared_from_this(), out = std::move(out)]() mutable { self->push(std::move(out)); });
  }

  void shut_down() {
    asio::post(io, [self = shared_from_this()] {
      // Set before the timer is cancelled, so a woken write_loop() finds it and returns instead of
      // waiting again. Running this twice, by drop() and then the destructor, does no harm.
      self->stopped = true;
      boost::system::error_code ignored;
      beast::get_lowest_layer(self->ws).socket().close(ignored);
      self->wake.cancel();
    });
  }

  // The predicate runs with the mutex held, so it must read the fields directly and not through
  // methods that lock. The result is false only if it still fails at the timeout.
  template <typename Predicate>
  bool wait(std::chrono::milliseconds timeout, Predicate predicate) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }

  asio::io_context io;
  // Keeps the thread running after both loops have ended, until the destructor releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake;
  std::deque<Outgoing> outgoing;  // on the extension's thread only
  bool stopped = false;           // on the extension's thread only
  std::thread thread;

  // Guards the recorded fields and the answer function below, which the extension's thread shares
  // with callers.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Json> frames;
  std::vector<std::size_t> command_indexes;  // the commands among the frames
  std::vector<std::string> pongs;
  Answer answer;
  bool ended = false;
};

Json ok_reply(Json data) {
  return Json{{"ok", true}, {"data", std::move(data)}};
}

Json failed_reply(std::string error) {
  return Json{{"ok", false}, {"error", std::move(error)}};
}

FakeExtension::FakeExtension(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeExtension::~FakeExtension() {
  // The order matters: the shutdown is posted while the thread is still held open, then the guard
  // is released so that run() can return, and only then is the thread joined.
  impl_->shut_down();
  impl_->work.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<FakeExtension>> FakeExtension::connect(std::uint16_t port,
                                                              FakeExtensionOptions options) {
  auto impl = std::make_shared<Impl>();
  boost::system::error_code error;
  auto& stream = beast::get_lowest_layer(impl->ws);
  stream.socket().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
  if (error) return make_error("cannot connect to 127.0.0.1:{}: {}", port, error.message());

  impl->ws.set_option(
      websocket::stream_base::decorator([origin = options.origin](websocket::request_type& request) {
        if (origin) request.set(http::field::origin, *origin);
      }));
  // The callback is stored inside the socket that Impl owns; a shared_ptr here would make Impl own
  // itself and never be freed.
  std::weak_ptr<Impl> weak = impl;
  impl->ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex);
      self->pongs.emplace_back(payload.data(), payload.size());
      self->changed.notify_all();
    }
  });
  websocket::response_type response;
  impl->ws.handshake(response, fmt::format("127.0.0.1:{}", port), "/", error);
  if (error) {
    // A server that answers 403 gives "handshake refused with HTTP 403"; a failure after a 101
    // reply is reported by its error text instead.
    if (response.result_int() != 0 && response.result() != http::status::switching_protocols)
      return make_error("handshake refused with HTTP {}", response.result_int());
    return make_error("handshake failed: {}", error.message());
  }

  // The loops only start once run() is called on the new thread, so nothing touches the socket
  // from two threads.
  asio::co_spawn(impl->io, impl->read_loop(), asio::detached);
  asio::co_spawn(impl->io, impl->write_loop(), asio::detached);
  impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
  return std::unique_ptr<FakeExtension>(new FakeExtension(std::move(impl)));
}

Result<std::unique_ptr<FakeExtension>> FakeExtension::paired(std::uint16_t port, std::string_view token,
                                                             Answer answer) {
  auto extension = connect(port);
  if (!extension) return std::move(extension).error();
  (*extension)->set_answer(std::move(answer));
  // The answer function is already in place, so a command sent right after the welcome is answered
  // too. Any last frame other than a welcome is turned into a failure that quotes it.
  auto welcome = (*extension)->pair(token);
  if (!welcome) return std::move(welcome).error();
  if (welcome->value("type", Json()) != "welcome") return make_error("pairing refused: {}", welcome->dump());
  return extension;
}

Result<Json> FakeExtension::pair(std::string_view token, std::chrono::milliseconds timeout) {
  // Frames that arrived earlier are skipped: on a fresh connection this is 0, the challenge is
  // frame 0 and the final answer is frame 1.
  const std::size_t before = frames().size();
  const std::string nonce = new_pairing_nonce();
  send_json(Json{{"type", "hello"}, {"nonce", nonce}});
  auto challenge = next_frame(before, timeout);
  if (!challenge) return Error("no answer to the hello");
  // Returned as a success, so the caller must look at the frame's type to tell a refusal from a
  // welcome.
  if (!challenge->is_object() || challenge->value("type", Json()) != "challenge") return challenge;
  const std::string program_nonce = string_member(*challenge, "nonce");
  // Both proofs use the same two nonces in the same order and differ in the side named.
  if (!pairing_proof_matches(token, PairingSide::program, nonce, program_nonce,
                             string_member(*challenge, "proof")))
    return Error("the program's proof does not hold for the token");
  send_json(
      Json{{"type", "proof"}, {"proof", pairing_proof(token, PairingSide::extension, nonce, program_nonce)}});
  // The timeout applies to each wait separately, so the whole exchange can take up to twice as
  // long.
  auto answer = next_frame(before + 1, timeout);
  if (!answer) return Error("no answer to the proof");
  return answer;
}

Result<Json> FakeExtension::next_frame(std::size_t seen, std::chrono::milliseconds timeout) const {
  // The count of seen frames is also the index of the next: with 2 seen, it waits for 3 frames and
  // returns the one at index 2.
  const auto all = wait_frames(seen + 1, timeout);
  if (all.size() <= seen) return Error("no frame");
  return all[seen];
}

void FakeExtension::send_text(std::string text) {
  impl_->post(TextOut{std::move(text)});
}

void FakeExtension::send_json(const Json& frame) {
  send_text(frame.dump());
}

void FakeExtension::send_binary(std::string bytes) {
  impl_->post(BinaryOut{std::move(bytes)});
}

void FakeExtension::send_ping(std::string payload) {
  impl_->post(PingOut{std::move(payload)});
}

void FakeExtension::send_close() {
  impl_->post(CloseOut{});
}

void FakeExtension::drop() {
  // Only posted, so it returns before the socket is closed; wait_closed() tells when the
  // connection has ended.
  impl_->shut_down();
}

std::vector<Json> FakeExtension::frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

std::vector<Json> FakeExtension::wait_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  // The lock is released between the wait and the copy, but frames are only ever added, so the
  // result may hold more than asked for; after a timeout it may hold fewer.
  impl_->wait(timeout, [&] { return impl_->frames.size() >= count; });
  return frames();
}

std::vector<std::string> FakeExtension::pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

std::vector<std::string> FakeExtension::wait_pongs(std::size_t count,
                                                   std::chrono::milliseconds timeout) const {
  impl_->wait(timeout, [&] { return impl_->pongs.size() >= count; });
  return pongs();
}

bool FakeExtension::wait_closed(std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->ended; });
}

bool FakeExtension::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

void FakeExtension::set_answer(Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answer = std::move(answer);
}

std::vector<Json> FakeExtension::commands() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Json> commands;
  // The indexes stay valid because frames are appended and never removed.
  for (const std::size_t index : impl_->command_indexes)
    commands.push_back(impl_->frames[index]);
  return commands;
}

std::vector<Json> FakeExtension::wait_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  impl_->wait(timeout, [&] { return impl_->command_indexes.size() >= count; });
  return commands();
}

void FakeExtension::reply(const Json& command, Json fields) {
  impl_->post(TextOut{Impl::result_frame(command, std::move(fields))});
}

}  // namespace kivo::testing
