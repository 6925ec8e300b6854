/*
 * Turns the raw bytes of a browser's HTTP request into a decision and a redirect reply.
 * parse_callback_request cleans the bytes, takes the target out of the request line and fills the
 * parameters through url_decode; decide_callback maps those to a result kind, a redirect location
 * and the values to hand on. request_head_complete tells whether enough has been read to parse.
 * The functions keep no state between calls and do no input or output themselves.
 */
#include "backend/sign_in_callback.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace kivo {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point starting at `text[at]` of valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte alone gives the length, which holds only for valid UTF-8: a stray continuation
  // byte such as 0x80 would count as a two-byte lead. For C3 A9 the length is 2, and (0x03 << 6) |
  // 0x29 gives U+00E9.
  const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {cp, length};
}

// The second word of `line`, words being separated by runs of Unicode white space; empty when none.
std::string_view second_word(std::string_view line) {
  int word = 0;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < line.size();) {
    const auto [cp, length] = decode_at(line, at);
    const bool space = unicode_is_white_space(cp);
    if (!space && !in_word) {
      in_word = true;
      start = at;
      ++word;
    } else if (space && in_word) {
      in_word = false;
      // The end of the first word also passes here, with word at 1, and the scan goes on.
      if (word == 2) return line.substr(start, at - start);
    }
    at += length;
  }
  // Reached when the line ends inside the second word, as in "GET /?code=a" with no version after
  // it.
  if (in_word && word == 2) return line.substr(start);
  return {};
}

}  // namespace

std::string url_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Both digits must lie inside the value, so a final "%4" stays as it is. In "a%20b" the digits
    // 2 and 0 give 2 * 16 + 0 = 32, a space.
    if (c == '%' && i + 2 < value.size()) {
      const int high = hex_value(value[i + 1]);
      const int low = hex_value(value[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  // Cleaning waits until all bytes are joined, because one character may span several escapes:
  // "%C3%A9" is valid only as a pair.
  return utf8_sanitize(bytes);
}

CallbackParams parse_callback_request(std::string_view bytes) {
  // decode_at needs valid UTF-8, so this comes first. The views below point into this string; the
  // parameters returned are copies of their own.
  const std::string text = utf8_sanitize(bytes);
  std::string_view line = text;
  if (const auto feed = line.find('\n'); feed != std::string_view::npos) {
    line = line.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  const std::string_view target = second_word(line);
  CallbackParams params;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return params;
  std::string_view query = target.substr(question + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The split comes before decoding, so an escaped "&" or "=" stays inside its value, and
    // "code=a=b" gives "a=b". A piece without "=" is skipped, while "state=" sets an empty value.
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      std::optional<std::string>* slot = key == "state"   ? &params.state
                                         : key == "code"  ? &params.code
                                         : key == "error" ? &params.error
                                                          : nullptr;
      if (slot != nullptr) *slot = url_decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

bool request_head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

CallbackDecision decide_callback(const CallbackParams& params, std::string_view website_base) {
  CallbackDecision decision;
  // An error wins even when state and code are present too.
  if (params.error) {
    const bool declined = *params.error == "access_denied";
    decision.kind = CallbackDecision::Kind::failed;
    // Only a fixed status word reaches the redirect; the error's own text goes into the message
    // alone.
    decision.location =
        fmt::format("{}/auth/success?status={}", website_base, declined ? "cancelled" : "error");
    decision.message = declined ? std::string(kSignInCancelled)
                                : fmt::format(fmt::runtime(kGoogleSignInFailed), *params.error);
    return decision;
  }
  // Presence is tested, not content. With either one absent the decision keeps its default,
  // not_found, and an empty location.
  if (params.state && params.code) {
    decision.kind = CallbackDecision::Kind::callback;
    decision.location = fmt::format("{}/auth/success", website_base);
    decision.state = *params.state;
    decision.code = *params.code;
  }
  return decision;
}

std::string loopback_redirect_reply(std::string_view location) {
  // The location becomes part of a header line, so it must hold no line break.
  return fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     location);
}

}  // namespace kivo
