// The browser's final request of a Google sign-in, as the loopback listener sees it: the query parameters
// of its request line, what the listener does with them, and the two replies it writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr std::string_view kSignInCancelled = "Sign-in was cancelled.";
inline constexpr std::string_view kGoogleSignInFailed = "Google sign-in failed: {}";

// "state", "code" and "error" of the request's query; an empty value counts as present.
struct CallbackParams {
  std::optional<std::string> state;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// One query value decoded: "%XX" (two hex digits) is that byte, any other "%" stays, "+" is a space;
// the bytes are then read as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string url_decode(std::string_view value);

// The parameters of the request in `bytes` (what was read of it): the query of the second white-space
// separated word of its first line. Keys are matched exactly; a later key replaces an earlier one.
CallbackParams parse_callback_request(std::string_view bytes);

// True once `bytes` hold a whole request head (an empty line ends it).
bool request_head_complete(std::string_view bytes);

// What the listener does with one request.
struct CallbackDecision {
  enum class Kind {
    not_found,  // another page, or a callback without its parameters: 404, and the wait goes on
    callback,   // state and code: redirect to the website's result page, the wait ends with them
    failed,     // "error": redirect with a status word, the wait ends with `message`
  };
  Kind kind = Kind::not_found;
  std::string location;  // the redirect's Location (callback, failed)
  std::string state;     // callback
  std::string code;      // callback
  std::string message;   // failed
};

// Decides on `params`; `website_base` is the website base URL the redirects go to.
CallbackDecision decide_callback(const CallbackParams& params, std::string_view website_base);

// "HTTP/1.1 302 Found" to `location` (inserted unchanged), without a body, closing the connection.
std::string loopback_redirect_reply(std::string_view location);
inline constexpr std::string_view kLoopbackNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace kivo
