// The browser extension's protocol, without the socket: the frames the program writes, the reading of
// the frames the extension sends, the handshake's Origin check, and the reading of a command's reply and of
// a tab listing. The pairing exchange itself (hello, challenge, proof, welcome) is in pairing_proof.h.
//
// Frames are WebSocket text frames holding one JSON object tagged by "type". The program writes them
// compactly with their keys in ascending byte order; it reads keys in any order and ignores the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/tab_list.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

inline constexpr std::string_view kBridgeServerVersion = "0.1.0";
inline constexpr int kBridgeProtocol = 2;

// {"nonce":...,"proof":...,"type":"challenge"}: the program's nonce and its proof, the answer to a hello.
std::string challenge_frame(std::string_view nonce, std::string_view proof);
// {"protocol":2,"server_version":"0.1.0","type":"welcome"}: pairing accepted.
std::string welcome_frame();
// {"message":"invalid pairing token","type":"error"}: pairing refused.
std::string pairing_refused_frame();
// {"type":"pong"}: the answer to a "ping" object.
std::string pong_frame();
// {"action":...,"id":...,"params":...,"type":"command"}.
std::string command_frame(const std::string& id, const std::string& action, const Json& params);

// What one frame from the extension is, as the bridge reads it.
struct InboundFrame {
  enum class Kind {
    other,   // not JSON, not an object, binary, or a type the bridge does not use
    hello,   // "type" "hello"; `nonce` is its "nonce" (empty when missing or not a string)
    proof,   // "type" "proof"; `proof` is its "proof" (empty when missing or not a string)
    ping,    // "type" "ping"
    result,  // "type" "result" with a string "id"; `id` is it and `object` the whole object
  };
  Kind kind = Kind::other;
  std::string nonce;
  std::string proof;
  std::string id;
  Json object;
};

// Reads one message: `text` is false for a binary message, whose payload is then not looked at.
InboundFrame read_inbound_frame(bool text, std::string_view payload);

// Whether an opening handshake with this Origin header may go on. Browsers send an Origin with every
// WebSocket handshake; the extension's is its own origin ("chrome-extension://<id>" in Chrome and Edge,
// "moz-extension://<id>" and "safari-web-extension://<id>" elsewhere). Any other origin is a web page
// ("https://...", "null", "file://") and is refused. No Origin header at all is not a browser page (a
// local program, which could send any Origin it liked), so it may go on and prove that it holds the token.
bool handshake_origin_allowed(std::optional<std::string_view> origin);

// The outcome of a command from its reply object: "data" (null when missing) when "ok" is the boolean
// true; otherwise its "error" when that is a string (possibly empty), else "browser action failed".
Result<Json> command_outcome(const Json& reply);

// The integer "tab_id" of each entry, in order; entries without one that fits a signed 64-bit integer
// (missing, not a number, a fraction, too large) are skipped.
std::vector<Json> collect_tab_ids(const Json& entries);

// A tab listing's data: the ids of its "tabs" and the "tab_id" of the first entry whose "active" is true
// (none when that entry has no integer id, or no entry is active). Missing or malformed "tabs": no tabs.
TabList tab_list_of(const Json& data);

}  // namespace kivo
