/*
 * Checks, repairs, cuts and converts UTF-8 text, and uses ICU for case mapping and the white space
 * property. `decode_one` is the strict decoder behind validation, repair, trimming and collapsing;
 * where it reports 0, the callers decide whether to stop, substitute U+FFFD or keep the byte. The
 * counting and cutting functions only tell continuation bytes from the others and so rely on
 * well-formed input. Functions that return a view point into their argument.
 */
#include "util/utf8.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kivo {
namespace {

// Decodes one well-formed sequence at `i`; returns its length, or 0 when ill-formed or incomplete.
// `complete` reports whether a failure was only a sequence cut off by the end of the input.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, bool& truncated) {
  truncated = false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // Limits for the second byte, narrowed for four lead bytes: E0 and F0 to exclude overlong forms,
  // ED to exclude surrogates, F4 to stay within U+10FFFF. C0 and C1 are no valid leads, as they
  // could only start overlong forms.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    // Reached only if the bytes before the cut were acceptable, so `truncated` means that more
    // input could still complete the sequence.
    if (i + k >= s.size()) {
      truncated = true;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return 0;
    // The narrowed limits apply to the second byte only.
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds 6 bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return need;
}

// Number of bytes of the maximal subpart of an ill-formed sequence at `i` (at least 1).
std::size_t maximal_subpart(std::string_view s, std::size_t i) {
  // Uses the same lead bytes and limits as `decode_one`; the two have to be changed together. E2
  // 82 followed by `A` gives 2, so both bytes share one replacement character, while F0 80 gives 1
  // because 80 is not allowed after F0.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return k;
}

}  // namespace

bool utf8_valid(std::string_view text) {
  char32_t cp;
  bool truncated;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_one(text, i, cp, truncated);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // `text[end]` is the first byte to be dropped. If it continues a character, the cut moves back
  // to that character's lead byte: `é` is two bytes, so a limit of 1 gives an empty result.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string utf8_sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  bool truncated;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_one(text, i, cp, truncated);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // U+FFFD in UTF-8. `maximal_subpart` returns at least 1, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += maximal_subpart(text, i);
    }
  }
  return out;
}

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  // There are never more code points than bytes, so this is enough room.
  out.reserve(text.size());
  char32_t cp;
  bool truncated;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_one(text, i, cp, truncated);
    if (n > 0) {
      out += cp;
      i += n;
    } else {
      out += U'\uFFFD';
      i += maximal_subpart(text, i);
    }
  }
  return out;
}

std::size_t utf8_incomplete_tail(std::string_view bytes) {
  // A sequence is at most 4 bytes: look at the last 3 lead positions.
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t start = n - back;
    const auto b = static_cast<unsigned char>(bytes[start]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    char32_t cp;
    bool truncated;
    decode_one(bytes, start, cp, truncated);
    // For `a` followed by E2 82, the lead is found two bytes from the end and is cut off, so the
    // result is 2. A complete or ill-formed sequence gives 0.
    return truncated ? back : 0;
  }
  // Three continuation bytes at the end either complete a four-byte character or are ill-formed,
  // so nothing is waiting for more input.
  return 0;
}

// Chooses the length by the size of `cp` but does not check it: surrogates would be encoded as
// three bytes, so callers have to keep them out, as `parse_unicode_escape` does.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string unicode_to_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language, such as the Turkish rules
  // for `i`. The byte length may change.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view utf8_first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // Stops at the lead byte of the first character too many, so the cut never splits one: `aéb`
    // with a count of 2 gives the first 3 bytes.
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string unicode_upper_first(std::string_view text) {
  if (text.empty()) return {};
  char32_t cp;
  bool truncated;
  // An ill-formed start gives 0, which is raised to 1 so that one byte goes through ICU and the
  // rest is copied unchanged.
  const std::size_t first = std::max<std::size_t>(decode_one(text, 0, cp, truncated), 1);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(first)));
  // One character can become several: `ß` turns into `SS`.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  out.append(text.substr(first));
  return out;
}

bool unicode_is_white_space(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

std::string_view unicode_trim(std::string_view text) {
  char32_t cp;
  bool truncated;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = decode_one(text, begin, cp, truncated);
    if (n == 0 || !unicode_is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Walks back over continuation bytes to the lead byte, since `decode_one` reads forward only.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const std::size_t n = decode_one(text, start, cp, truncated);
    if (n == 0 || !unicode_is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  char32_t cp;
  bool truncated;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_one(text, i, cp, truncated);
    if (n == 0) {
      // An ill-formed byte counts as a visible character and is copied as it is; `cp` is set only
      // for the white space test.
      n = 1;
      cp = 0xFFFD;
    }
    if (unicode_is_white_space(cp)) {
      // White space is held back until something visible follows, so none appears at the start or
      // the end: `  a  b ` becomes `a b`.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace kivo
