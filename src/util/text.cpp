/*
 * Works on strings byte by byte and without regard to locale: it escapes URL segments, compares
 * and trims ASCII text, rewrites line endings and substrings, and produces random ids. The
 * functions are independent and share no state. `trim_ascii` returns a view into its argument,
 * which must outlive the result, while `replace_all` edits its argument in place.
 */
#include "util/text.h"

#include <uuid/uuid.h>

namespace kivo {

std::string percent_encode_segment(std::string_view segment) {
  // A segment of dots alone would be read as "this folder" or "the folder above".
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    // Unsigned, so that bytes from 0x80 up give a valid index into `kHex` after the shift.
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // High half first: `/` is 0x2F and becomes `%2F`.
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating NUL that libuuid writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

std::string_view trim_ascii(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are changed; bytes of non-ASCII letters must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  return std::string(url);
}

std::string with_crlf(std::string_view text) {
  std::string out;
  // Leaves room for one line feed in 32 bytes; more only cause a reallocation.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace kivo
