// UTF-8 and Unicode helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool utf8_valid(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
// `text` is assumed to be valid UTF-8.
std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_scalar_count(std::string_view text);

// The first `count` characters of valid UTF-8 `text` (all of it when shorter).
std::string_view utf8_first_chars(std::string_view text, std::size_t count);

// `text` with every ill-formed sequence replaced by U+FFFD (the maximal-subpart rule).
std::string utf8_sanitize(std::string_view text);

// The scalar values of `text`, each ill-formed sequence read as U+FFFD (the maximal-subpart rule).
std::u32string utf8_decode(std::string_view text);

// Length of an incomplete (but so far well-formed) multi-byte sequence at the end of `bytes`, or 0.
// A streaming decoder keeps these bytes for the next chunk.
std::size_t utf8_incomplete_tail(std::string_view bytes);

// Appends the UTF-8 encoding of code point `cp` to `out`.
void utf8_append(std::string& out, char32_t cp);

// Full Unicode lower-casing (context-free, root locale).
std::string unicode_to_lower(std::string_view text);

// `text` with its first character replaced by its full upper-case mapping, which may be several
// characters ("ß" gives "SS"); the rest unchanged. Valid UTF-8 expected.
std::string unicode_upper_first(std::string_view text);

// True for code points with the Unicode White_Space property.
bool unicode_is_white_space(char32_t cp);

// `text` with leading and trailing Unicode white space removed.
std::string_view unicode_trim(std::string_view text);

// Splits valid UTF-8 at runs of Unicode white space and joins the words with single spaces.
std::string unicode_collapse_white_space(std::string_view text);

}  // namespace kivo
