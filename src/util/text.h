// Small text helpers: percent-encoding, ids, trimming, line endings.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Encodes `segment` for use as one URL path segment: every byte other than ASCII letters, digits,
// "-", ".", "_" and "~" becomes %XX (uppercase hex), so "/" and "?" can never change the path. The dot
// segments "." and ".." are written "%2E" and "%2E%2E", so they name an id rather than a folder.
std::string percent_encode_segment(std::string_view segment);

// A random version 4 UUID as 36 lowercase characters with hyphens.
std::string uuid_v4();

// `text` without leading and trailing ASCII white space (space, tab, line feed, carriage return).
std::string_view trim_ascii(std::string_view text);

// Whether `a` and `b` are equal with ASCII letters compared without case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Replaces every `from` in `text` with `to`, left to right; a `to` put in is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// `url` with every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view url);

// `text` with every line feed preceded by a carriage return: texts written here with line feeds that go
// out with CR LF. A CR LF already in `text` becomes CR CR LF.
std::string with_crlf(std::string_view text);

}  // namespace kivo
