// The user's locale line, which the system prompt and the browser operator are given: the time zone,
// the currency that zone implies, and the system language, as far as each can be determined.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// "timezone {}", "currency {code} {symbol}" and "system language {}", those that are known, joined with
// ", "; none when nothing is known. Reads the time zone and the environment afresh on every call.
std::optional<std::string> detect_locale();

// The same from given facts: an IANA time-zone name (empty when unknown) and the values of LC_ALL,
// LC_MONETARY, LANG and LANGUAGE in this order (none when unset or not valid Unicode).
std::optional<std::string> locale_line(std::string_view timezone,
                                       const std::optional<std::string> (&language_vars)[4]);

}  // namespace kivo
