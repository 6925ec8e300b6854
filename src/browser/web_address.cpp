/*
 * Judges an address by what stands before its first colon. An empty result from scheme_of means
 * that no scheme was found, and check_web_address accepts that just as it accepts http and https
 * in any ASCII letter case.
 */
#include "browser/web_address.h"

#include <fmt/format.h>

#include "browser/page_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kivo {
namespace {

constexpr std::size_t kShownMaxChars = 100;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The scheme an address names, or empty when it names none: "host:8080/..." is a host and a port.
std::string_view scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  const std::string_view scheme = url.substr(0, colon);
  // A host such as "example.com" passes this test too, as a scheme may hold letters, digits and
  // dots; what follows the colon then decides.
  for (const char c : scheme)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  std::string_view rest = url.substr(colon + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[digits]))
    ++digits;
  const bool port = digits > 0 && (digits == rest.size() || rest.find_first_of("/?#", digits) == digits);
  return port ? std::string_view() : scheme;
}

}  // namespace

Status check_web_address(std::string_view url) {
  // Trimming comes first: with its leading space, " file:/a" would seem to have no scheme and be
  // accepted.
  const std::string_view text = unicode_trim(url);
  const std::string_view scheme = scheme_of(text);
  if (scheme.empty() || ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https")) return {};
  return make_error("only web addresses (http:// or https://) can be opened, not \"{}\"",
                    truncate_with_ellipsis(page_line(text), kShownMaxChars));
}

}  // namespace kivo
