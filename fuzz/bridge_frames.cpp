// The browser bridge's decoding of what a client sends, on any bytes:
// - as an opening handshake request: read with the server's head limit, its Origin checked;
// - as the client's side of a WebSocket connection after a valid handshake: messages read with a size cap
//   (tight before the first message, looser after, as the server does; both scaled down here so that
//   inputs reach them), each one read as a bridge frame;
// - as a frame's payload, a pairing token (with its proofs) and a reply or tab listing.
// Reading ends in a value or an error; what is read keeps the properties the bridge relies on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/bridge_frames.h"
#include "browser/pairing_proof.h"
#include "check.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::size_t kHelloMessageMax = 256;
constexpr std::size_t kMessageMax = 2048;
constexpr std::uint32_t kHandshakeHeadMax = 8 * 1024;

constexpr std::string_view kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

void check_frame(bool text, std::string_view payload) {
  const kivo::InboundFrame frame = kivo::read_inbound_frame(text, payload);
  if (!text) {
    KIVO_FUZZ_CHECK(frame.kind == kivo::InboundFrame::Kind::other);
    return;
  }
  const kivo::Json value = kivo::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (frame.kind == kivo::InboundFrame::Kind::other) return;
  KIVO_FUZZ_CHECK(value.is_object());
  KIVO_FUZZ_CHECK(value.contains("type") && value["type"].is_string());
  switch (frame.kind) {
    case kivo::InboundFrame::Kind::hello: {
      KIVO_FUZZ_CHECK(value["type"] == "hello");
      const bool has_nonce = value.contains("nonce") && value["nonce"].is_string();
      KIVO_FUZZ_CHECK(frame.nonce == (has_nonce ? value["nonce"].get<std::string>() : std::string()));
      break;
    }
    case kivo::InboundFrame::Kind::proof: {
      KIVO_FUZZ_CHECK(value["type"] == "proof");
      const bool has_proof = value.contains("proof") && value["proof"].is_string();
      KIVO_FUZZ_CHECK(frame.proof == (has_proof ? value["proof"].get<std::string>() : std::string()));
      break;
    }
    case kivo::InboundFrame::Kind::ping:
      KIVO_FUZZ_CHECK(value["type"] == "ping");
      break;
    case kivo::InboundFrame::Kind::result: {
      KIVO_FUZZ_CHECK(value["type"] == "result");
      KIVO_FUZZ_CHECK(frame.object == value && value["id"] == frame.id);
      const auto outcome = kivo::command_outcome(frame.object);
      const bool ok = value.contains("ok") && value["ok"] == true;
      KIVO_FUZZ_CHECK(outcome.ok() == ok);
      if (outcome && value.contains("data")) {
        const kivo::TabList tabs = kivo::tab_list_of(*outcome);
        for (const auto& id : tabs.ids)
          KIVO_FUZZ_CHECK(id.is_number_integer() && !id.is_number_unsigned());
        if (tabs.active) KIVO_FUZZ_CHECK(tabs.active->is_number_integer());
      }
      break;
    }
    case kivo::InboundFrame::Kind::other:
      break;
  }
}

// The bytes as a handshake request.
void read_handshake(std::string_view bytes) {
  asio::io_context io;
  beast::test::stream server(io, bytes);
  server.close_remote();
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHandshakeHeadMax);
  beast::error_code error;
  http::read(server, buffer, parser, error);
  if (error) return;
  const auto& request = parser.get();
  std::optional<std::string_view> origin;
  if (const auto it = request.find(http::field::origin); it != request.end())
    origin = std::string_view(it->value().data(), it->value().size());
  (void)kivo::handshake_origin_allowed(origin);
}

// The bytes as what a client sends after its handshake request.
void read_messages(std::string_view bytes) {
  asio::io_context io;
  beast::test::stream server(io);
  beast::test::stream client(io);
  server.connect(client);
  server.append(kUpgrade);
  server.append(bytes);
  client.close();  // the server reads the bytes, then the end of the stream

  websocket::stream<beast::test::stream&> ws(server);
  beast::error_code error;
  ws.accept(error);
  KIVO_FUZZ_CHECK(!error);
  ws.read_message_max(kHelloMessageMax);
  beast::flat_buffer buffer;
  for (std::size_t limit = kHelloMessageMax;;) {
    const std::size_t size = ws.read(buffer, error);
    if (error) break;
    KIVO_FUZZ_CHECK(size == buffer.size() && size <= limit);
    const auto data = buffer.data();
    check_frame(ws.got_text(), std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.consume(buffer.size());
    limit = kMessageMax;
    ws.read_message_max(limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_frame(true, bytes);
  check_frame(false, bytes);
  (void)kivo::handshake_origin_allowed(bytes);
  // The bytes as a pairing token: its own proof holds, a proof with one bit changed does not.
  const std::string ne(64, '1');
  const std::string np(64, '2');
  const std::string proof = kivo::pairing_proof(bytes, kivo::PairingSide::extension, ne, np);
  KIVO_FUZZ_CHECK(kivo::pairing_proof_matches(bytes, kivo::PairingSide::extension, ne, np, proof) ==
                  !bytes.empty());
  std::string other = proof;
  other.back() = static_cast<char>(other.back() ^ 1);
  KIVO_FUZZ_CHECK(!kivo::pairing_proof_matches(bytes, kivo::PairingSide::extension, ne, np, other));
  KIVO_FUZZ_CHECK(!kivo::pairing_proof_matches(bytes, kivo::PairingSide::program, ne, np, proof));
  read_handshake(bytes);
  read_messages(bytes);
  return 0;
}
