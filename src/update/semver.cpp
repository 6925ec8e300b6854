/*
 * Reads version text into numbers and identifier lists, writes it back, and puts versions in
 * order. A single Parser walks the text once with one shared position: each step starts where the
 * last one stopped, so the steps must run in the order of the text's parts. The first failing step
 * ends the parse with its error, and no half-filled version is returned. The comparison goes field
 * by field from the major number down and settles on the first difference.
 */
#include "update/semver.h"

#include <algorithm>

#include <fmt/format.h>

namespace kivo {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty check is needed because std::all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string describe_char(char c) {
  // Without the cast a signed char would make bytes from 0x80 up negative and print them with a
  // minus sign. For a multi-byte UTF-8 character only the byte at hand is named: "é" gives "byte
  // 0xc3".
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<SemVer> parse() {
    if (text_.empty()) return Error("empty string, expected a semver version");
    SemVer version;
    KIVO_TRY(version.major, number("major"));
    KIVO_TRY_STATUS(dot("major"));
    KIVO_TRY(version.minor, number("minor"));
    KIVO_TRY_STATUS(dot("minor"));
    KIVO_TRY(version.patch, number("patch"));
    if (at_end()) return version;
    if (peek() == '-') {
      ++pos_;
      KIVO_TRY(version.pre, identifiers("pre-release", /*numbers_without_leading_zero=*/true));
    }
    // identifiers() stops at "+", so this one test serves both "1.0.0+7" and "1.0.0-rc.1+7". A "-"
    // after the "+" is part of the build metadata.
    if (!at_end() && peek() == '+') {
      ++pos_;
      KIVO_TRY(version.build, identifiers("build metadata", /*numbers_without_leading_zero=*/false));
    }
    if (!at_end()) {
      return make_error("unexpected character {} after patch version number", describe_char(peek()));
    }
    return version;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Callers must test at_end() first, since the index isn't checked here.
  char peek() const { return text_[pos_]; }

  Result<std::uint64_t> number(std::string_view part) {
    if (at_end()) return make_error("unexpected end of input while parsing {} version number", part);
    if (!is_digit(peek())) {
      return make_error("unexpected character {} while parsing {} version number", describe_char(peek()),
                        part);
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently. With value
      // 1844674407370955161, digit 5 passes and gives UINT64_MAX, while for digit 6 the limit
      // drops to 1844674407370955160 and the number is refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return make_error("{} version number does not fit in 64 bits", part);
      }
      value = value * 10 + digit;
      ++pos_;
    }
    // Looks at the length, so a lone "0" is fine while "00" and "01" are refused.
    if (pos_ - start > 1 && text_[start] == '0') {
      return make_error("invalid leading zero in {} version number", part);
    }
    return value;
  }

  Status dot(std::string_view after) {
    if (at_end()) return make_error("unexpected end of input after {} version number", after);
    if (peek() != '.') {
      return make_error("unexpected character {} after {} version number", describe_char(peek()), after);
    }
    ++pos_;
    return {};
  }

  // Reads dot-separated segments from the current position, which must already be past the "-" or
  // "+". A successful result holds at least one segment, and none is empty.
  Result<std::vector<std::string>> identifiers(std::string_view what, bool numbers_without_leading_zero) {
    std::vector<std::string> parts;
    for (;;) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(peek()))
        ++pos_;
      const std::string_view part = text_.substr(start, pos_ - start);
      // "1.0.0-", "1.0.0-a..b" and "1.0.0-+7" count as empty segments; in "1.0.0-_" the stray
      // character is named instead.
      if (part.empty()) {
        if (!at_end() && peek() != '.' && peek() != '+') {
          return make_error("unexpected character {} in {}", describe_char(peek()), what);
        }
        return make_error("empty identifier segment in {}", what);
      }
      // Refuses "01" in a pre-release but keeps "0" and "01a"; the latter isn't a number.
      if (numbers_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
        return make_error("invalid leading zero in {} identifier", what);
      }
      parts.emplace_back(part);
      // The character that ended the list stays unread for parse() to judge. After a "." another
      // segment must follow, so "a." fails on the next round.
      if (at_end() || peek() != '.') return parts;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers compare as numbers and rank below alphanumeric ones; alphanumeric ones compare by
// their bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros a longer number is a larger one; build metadata may have them.
    const auto a_digits = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    // For a string of zeros find_first_not_of gives npos, and substr would throw; the minimum
    // turns that into an empty view, which ranks as the shortest number.
    const auto b_digits = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_digits.size() != b_digits.size()) return a_digits.size() <=> b_digits.size();
    // At equal length, comparing digits as text gives the numeric order.
    if (const auto order = a_digits.compare(b_digits); order != 0) return order <=> 0;
    // Equal numbers written differently, such as "07" and "7", still need an order, or versions
    // with different build metadata would compare equal.
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When one list is a prefix of the other, the shorter ranks lower: "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  return Parser(text).parse();
}

// A parsed version gives back the text it was parsed from, since number() refuses leading zeros
// and identifiers are kept as text.
std::string SemVer::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) text += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) text += "+" + fmt::format("{}", fmt::join(build, "."));
  return text;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (const auto order = major <=> other.major; order != 0) return order;
  if (const auto order = minor <=> other.minor; order != 0) return order;
  if (const auto order = patch <=> other.patch; order != 0) return order;
  // A release ranks above its pre-releases.
  if (pre.empty() != other.pre.empty())
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto order = compare_identifiers(pre, other.pre); order != 0) return order;
  // Build metadata last: none ranks below some.
  if (build.empty() != other.build.empty())
    return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(build, other.build);
}

}  // namespace kivo
