// Decoding straight from JSON text: a single-pass reader that decodes as it goes, so the first problem in
// text order stops it, and every message carries the line and byte column where reading stopped.
//
// Two positions are used, both as "line L column C" with C counted in bytes from the start of the line:
// `error` reports the place reached (the bytes consumed so far; decoding errors such as a wrong type are
// reported there, after the offending value), `peek_error` includes the byte that could not be used.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/strict_json.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Arrays and objects may nest at most this many levels minus one.
constexpr int kMaxDepth = 128;

bool is_whitespace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// Takes an int so that the -1 from `peek` at the end of the text can be passed in and simply
// counts as no digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Only the member that matches `kind` holds the value; the others stay 0. A float read by
// `parse_number` without conversion has `f` left at 0 as well.
struct Number {
  enum Kind { kUnsigned, kNegative, kFloat } kind = kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (kind) {
      case kUnsigned:
        return fmt::format("integer `{}`", u);
      case kNegative:
        return fmt::format("integer `{}`", i);
      case kFloat:
        return fmt::format("floating point `{}`", format_json_float(f));
    }
    return {};
  }
  // Each kind goes over in its own C++ type, so a 64-bit integer is not rounded by a detour
  // through double.
  Json to_json() const {
    switch (kind) {
      case kUnsigned:
        return Json(u);
      case kNegative:
        return Json(i);
      case kFloat:
        return Json(f);
    }
    return {};
  }
};

// The read methods share the position `i_` and the remaining depth. Each skips leading white
// space, consumes one value and leaves `i_` right behind it, so calls can follow one another and
// nest through the callbacks. `read_null` is the exception: it leaves anything but a null in
// place. Nothing is rewound after an error.
class TextInput final : public JsonInput {
 public:
  explicit TextInput(std::string_view text) : s_(text) {}

  // After the value: only whitespace may follow.
  Status end() {
    // The test is `>= 0` because a NUL byte is returned as 0 and must count as trailing text; only
    // -1 means the end.
    if (skip_whitespace() >= 0) return peek_error("trailing characters");
    return {};
  }

  Result<std::string> read_string(std::string_view expected) override {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    // A value of another kind is consumed where it is a scalar, so that the message can name it.
    if (c != '"') return peek_invalid_type(expected);
    eat();
    return parse_string();
  }

  Result<bool> read_bool() override {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c == 't' || c == 'f') {
      eat();
      // Only the letters of the word are checked. In `truex` the `x` is left over and is rejected
      // by whatever reads next, such as `end` or `has_next_element`.
      KIVO_TRY_STATUS(parse_ident(c == 't' ? "rue" : "alse"));
      return c == 't';
    }
    return peek_invalid_type("a boolean");
  }

  // Separates a wrong range from a wrong type. With a `max` of 255, `256` and `-1` are an "invalid
  // value", while `1.0` is an "invalid type" because a fraction or exponent makes a number a float
  // even when it is whole. `-0` and integers too long for 64 bits also arrive as floats.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) override {
    KIVO_TRY(const Number number, read_number(expected));
    switch (number.kind) {
      case Number::kUnsigned:
        if (number.u <= max) return number.u;
        return error(fmt::format("invalid value: {}, expected {}", number.describe(), expected));
      case Number::kNegative:
        return error(fmt::format("invalid value: {}, expected {}", number.describe(), expected));
      case Number::kFloat:
        return error(fmt::format("invalid type: {}, expected {}", number.describe(), expected));
    }
    return peek_error("invalid number");
  }

  // Integers are accepted too and converted; beyond 2^53 the conversion may round to a
  // neighbouring value.
  Result<double> read_double() override {
    KIVO_TRY(const Number number, read_number("f64"));
    switch (number.kind) {
      case Number::kUnsigned:
        return static_cast<double>(number.u);
      case Number::kNegative:
        return static_cast<double>(number.i);
      case Number::kFloat:
        return number.f;
    }
    return 0.0;
  }

  // False means that only white space was consumed, so the caller can go on to read the real
  // value. The end of the text also gives false and is left for that next read to report. Once an
  // `n` is seen the rest must be `ull`, otherwise it is an error.
  Result<bool> read_null() override {
    if (skip_whitespace() != 'n') return false;
    eat();
    KIVO_TRY_STATUS(parse_ident("ull"));
    return true;
  }

  // Picks the kind from the first byte and calls itself for elements and members. The recursion is
  // bounded by `enter`, which each bracket must pass.
  Result<Json> read_any() override {
    const int c = skip_whitespace();
    switch (c) {
      case -1:
        return peek_error("EOF while parsing a value");
      case 'n':
        eat();
        KIVO_TRY_STATUS(parse_ident("ull"));
        return Json(nullptr);
      case 't':
        eat();
        KIVO_TRY_STATUS(parse_ident("rue"));
        return Json(true);
      case 'f':
        eat();
        KIVO_TRY_STATUS(parse_ident("alse"));
        return Json(false);
      case '"': {
        eat();
        KIVO_TRY(std::string text, parse_string());
        return Json(std::move(text));
      }
      case '[': {
        // `enter` comes before `eat` so that a depth error points at the bracket itself.
        KIVO_TRY_STATUS(enter());
        eat();
        Json array = Json::array();
        bool first = true;
        for (;;) {
          KIVO_TRY(const bool more, has_next_element(first));
          if (!more) break;
          KIVO_TRY(Json element, read_any());
          array.push_back(std::move(element));
        }
        leave();
        // `has_next_element` stopped in front of the `]` without consuming it; this call takes it.
        KIVO_TRY_STATUS(end_sequence());
        return array;
      }
      case '{': {
        KIVO_TRY_STATUS(enter());
        eat();
        Json object = Json::object();
        bool first = true;
        for (;;) {
          KIVO_TRY(const auto key, next_key(first));
          if (!key) break;
          KIVO_TRY_STATUS(parse_colon());
          KIVO_TRY(Json value, read_any());
          // A repeated key overwrites the value stored before, so `{"a":1,"a":2}` keeps 2.
          // `read_record` rejects repeats of its known keys instead.
          object[*key] = std::move(value);
        }
        leave();
        KIVO_TRY_STATUS(end_map());
        return object;
      }
      default:
        if (c == '-' || is_digit(c)) {
          KIVO_TRY(const Number number, parse_number());
          return number.to_json();
        }
        return peek_error("expected value");
    }
  }

  // Checks one value without building it, without recursion (nesting depth is not limited here).
  Status skip() override {
    std::vector<char> enclosing;  // open brackets around the current place, innermost last
    // Each round starts at a value. In `[1,{"a":2}]` the first round pushes `[`, the second reads
    // `1` and its comma, the third pushes `{` and reads the key and colon, and the fourth reads
    // `2` and pops both brackets. A trailing comma therefore shows up as "expected value" in an
    // array and "key must be a string" in an object.
    for (;;) {
      int c = skip_whitespace();
      bool opened = false;
      switch (c) {
        case -1:
          return peek_error("EOF while parsing a value");
        case 'n':
          eat();
          KIVO_TRY_STATUS(parse_ident("ull"));
          break;
        case 't':
          eat();
          KIVO_TRY_STATUS(parse_ident("rue"));
          break;
        case 'f':
          eat();
          KIVO_TRY_STATUS(parse_ident("alse"));
          break;
        case '"':
          eat();
          KIVO_TRY_STATUS(skip_string());
          break;
        case '[':
        case '{':
          eat();
          enclosing.push_back(static_cast<char>(c));
          opened = true;
          break;
        default:
          if (c == '-' || is_digit(c)) {
            // Without conversion the range is not checked, so `1e999` passes here although
            // `read_any` would refuse it.
            KIVO_TRY_STATUS(parse_number(/*convert=*/false));
            break;
          }
          return peek_error("expected value");
      }
      if (enclosing.empty()) return {};

      // After a value (or an opening bracket): a comma, or the end of one or more enclosing brackets.
      bool accept_comma = !opened;
      for (;;) {
        c = skip_whitespace();
        // `enclosing` cannot be empty here: the method returns as soon as the last bracket is
        // popped.
        const char frame = enclosing.back();
        if (c == ',' && accept_comma) {
          eat();
          break;
        }
        if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
          eat();
          enclosing.pop_back();
          if (enclosing.empty()) return {};
          // The container just closed is itself a finished value of the one around it, so a comma
          // may follow now.
          accept_comma = true;
          continue;
        }
        if (c < 0)
          return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (accept_comma) return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        // Reached only directly after an opening bracket, with the first element or key still to
        // be read.
        break;
      }
      // Key and colon are taken here so that the next round again starts at a value, whichever
      // bracket is open.
      if (enclosing.back() == '{') {
        c = skip_whitespace();
        if (c < 0) return peek_error("EOF while parsing an object");
        if (c != '"') return peek_error("key must be a string");
        eat();
        KIVO_TRY_STATUS(skip_string());
        c = skip_whitespace();
        if (c < 0) return peek_error("EOF while parsing an object");
        if (c != ':') return peek_error("expected `:`");
        eat();
      }
    }
  }

  Status read_sequence(std::string_view expected, const std::function<Status(JsonInput&)>& element) override {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c != '[') return peek_invalid_type(expected);
    KIVO_TRY_STATUS(enter());
    eat();
    bool first = true;
    for (;;) {
      KIVO_TRY(const bool more, has_next_element(first));
      if (!more) break;
      // The callback has to consume exactly one value. It receives this same reader, so nested
      // sequences and records count against the same depth limit.
      KIVO_TRY_STATUS(element(*this));
    }
    leave();
    return end_sequence();
  }

  Status read_record(const RecordShape& shape,
                     const std::function<Status(std::size_t, JsonInput&)>& field) override {
    // `shape.keys` and `shape.required` are parallel, and `field` is called with an index into
    // them. It is not called for an optional field that is absent.
    const std::size_t count = shape.keys.size();
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");

    if (c == '[' && shape.form == RecordForm::object_or_array) {
      KIVO_TRY_STATUS(enter());
      eat();
      bool first = true;
      for (std::size_t i = 0; i < count; ++i) {
        KIVO_TRY(const bool more, has_next_element(first));
        // `has_next_element` does not consume the `]`, so it can be asked again for each field
        // still open. With three fields of which the last is optional, `[1,2]` is accepted and
        // `[1]` fails with "invalid length 1".
        if (!more) {
          // The bracket is consumed first, whatever that call returns, so that the reported column
          // includes it.
          if (shape.required[i]) {
            (void)end_sequence();
            return error(
                fmt::format("invalid length {}, expected {} with {} elements", i, shape.expected, count));
          }
          continue;
        }
        KIVO_TRY_STATUS(field(i, *this));
      }
      leave();
      // More elements than fields: the closing bracket was expected here.
      return end_sequence();
    }

    if (c == '{') {
      KIVO_TRY_STATUS(enter());
      eat();
      std::vector<bool> seen(count, false);
      bool first = true;
      for (;;) {
        KIVO_TRY(const auto key, next_key(first));
        if (!key) break;
        const auto it = std::find(shape.keys.begin(), shape.keys.end(), *key);
        // Unknown keys are passed over by `skip`, which checks their syntax only. They are not
        // recorded, so repeating one is no error.
        if (it == shape.keys.end()) {
          KIVO_TRY_STATUS(parse_colon());
          KIVO_TRY_STATUS(skip());
          continue;
        }
        const auto index = static_cast<std::size_t>(it - shape.keys.begin());
        // Tested before the colon and the value are read, so the field callback runs at most once
        // per key.
        if (seen[index]) {
          // Only affects the position in the message: a `}` standing directly after the repeated
          // key is counted as consumed.
          if (skip_whitespace() == '}') eat();
          return error(fmt::format("duplicate field `{}`", *key));
        }
        seen[index] = true;
        KIVO_TRY_STATUS(parse_colon());
        KIVO_TRY_STATUS(field(index, *this));
      }
      leave();
      // Missing fields are looked for in the order of `shape.keys`, so the first one in that order
      // is named. The closing brace is consumed before the error is made, which puts the position
      // behind the object.
      for (std::size_t i = 0; i < count; ++i) {
        if (shape.required[i] && !seen[i]) {
          (void)end_map();
          return error(fmt::format("missing field `{}`", shape.keys[i]));
        }
      }
      return end_map();
    }

    // Also reached for an array when the shape does not allow the array form; it is then described
    // as a sequence.
    return peek_invalid_type(shape.expected);
  }

  // Lets a callback report its own check with the position just after what it has read so far.
  Error custom_error(std::string message) override { return error(std::move(message)); }

 private:
  // --- positions ---
  Error error_at(std::size_t index, std::string message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return make_error("{} at line {} column {}", message, line, index - line_start);
  }
  Error error(std::string message) const { return error_at(i_, std::move(message)); }
  Error peek_error(std::string message) const {
    // At the end of the text there is no further byte to include, so the index is capped at the
    // size.
    return error_at(std::min(s_.size(), i_ + 1), std::move(message));
  }

  // --- bytes ---
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  // Has no bounds check: call it only after `peek` has shown that a byte is there.
  void eat() { ++i_; }
  // At the end it returns -1 without moving, so `i_` never passes the size of the text. Bytes go
  // through unsigned char so that 0xFF becomes 255 and is not mistaken for the end.
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  int skip_whitespace() {
    while (i_ < s_.size() && is_whitespace(s_[i_]))
      ++i_;
    return peek();
  }

  Status enter() {
    // Decrements before testing: from 128, the 127th open bracket leaves 1 and passes, the 128th
    // leaves 0 and fails.
    if (--depth_left_ == 0) return peek_error("recursion limit exceeded");
    return {};
  }
  // Has to be called once for each `enter` that succeeded, or later siblings would run out of
  // depth.
  void leave() { ++depth_left_; }

  // The caller has consumed the first letter and passes the rest of the word. A byte that does not
  // match is consumed too, so the error position includes it.
  Status parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const int c = next();
      if (c < 0) return error("EOF while parsing a value");
      if (c != static_cast<unsigned char>(expected)) return error("expected ident");
    }
    return {};
  }

  // The value at the reader's place is not of the expected kind: consume it and describe it.
  Error peek_invalid_type(std::string_view expected) {
    // A scalar that is itself malformed, such as `nul` or an unterminated string, returns its own
    // error and the type mismatch is not mentioned.
    std::string found;
    const int c = peek();
    switch (c) {
      case 'n':
        eat();
        if (auto st = parse_ident("ull"); !st) return std::move(st).error();
        found = "null";
        break;
      case 't':
      case 'f':
        eat();
        if (auto st = parse_ident(c == 't' ? "rue" : "alse"); !st) return std::move(st).error();
        found = c == 't' ? "boolean `true`" : "boolean `false`";
        break;
      case '"': {
        eat();
        auto text = parse_string();
        if (!text) return std::move(text).error();
        found = describe_json_string(*text);
        break;
      }
      // Brackets are described without being consumed, so the position lies in front of them: an
      // array at the very start of the text is reported at column 0.
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (c == '-' || is_digit(c)) {
          auto number = parse_number();
          if (!number) return std::move(number).error();
          found = number->describe();
          break;
        }
        return peek_error("expected value");
    }
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  Result<Number> read_number(std::string_view expected) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    if (c == '-' || is_digit(c)) return parse_number();
    return peek_invalid_type(expected);
  }

  // A number at the reader's place: an unsigned integer, a negative integer, or (with a fraction, an
  // exponent, or too many digits for 64 bits) a float. Without `convert` a float is only checked.
  Result<Number> parse_number(bool convert = true) {
    // Includes the minus sign, since the whole literal from here is handed to `to_double`.
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) eat();

    int c = next();
    if (c < 0) return error("EOF while parsing a value");
    std::uint64_t significand = 0;
    bool is_float = false;
    if (c == '0') {
      // A leading zero must stand alone: in `01` the error points at the `1`.
      if (is_digit(peek())) return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      significand = static_cast<std::uint64_t>(c - '0');
      while (is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(next() - '0');
        // Tests whether `significand * 10 + digit` would exceed 64 bits without computing it.
        // After 1844674407370955161 a final 5 still fits and gives the maximum
        // 18446744073709551615, while a 6 turns the number into a float. From then on digits are
        // only consumed, as the value is taken from the literal.
        if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
          is_float = true;
        if (!is_float) significand = significand * 10 + digit;
      }
    } else {
      return error("invalid number");
    }

    if (peek() == '.') {
      eat();
      if (!is_digit(peek())) {
        // At least one digit must follow the point; `1.` at the end of the text and `1.x` get
        // different messages.
        return peek() < 0 ? peek_error("EOF while parsing a value") : peek_error("invalid number");
      }
      while (is_digit(peek()))
        eat();
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      // Takes the first exponent digit, which is mandatory, with or without a sign before it.
      c = next();
      if (c < 0) return error("EOF while parsing a value");
      if (!is_digit(c)) return error("invalid number");
      while (is_digit(peek()))
        eat();
      is_float = true;
    }

    Number number;
    if (!is_float) {
      if (!negative) {
        number.kind = Number::kUnsigned;
        number.u = significand;
        return number;
      }
      // -0 and magnitudes beyond the signed range are floats.
      if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        number.kind = Number::kFloat;
        // Converts first and negates second: this yields -0.0 for zero, and avoids negating an
        // unsigned integer, which would wrap.
        number.f = -static_cast<double>(significand);
        return number;
      }
      number.kind = Number::kNegative;
      // 2^63 does not fit a positive int64, so the minimum is given directly instead of by cast
      // and negation.
      number.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(significand);
      return number;
    }
    number.kind = Number::kFloat;
    if (convert) {
      KIVO_TRY(number.f, to_double(s_.substr(start, i_ - start)));
    }
    return number;
  }

  // A correctly rounded conversion of a well-formed number; an overflow is an error, an underflow 0.
  Result<double> to_double(std::string_view literal) const {
    // `from_chars` does not depend on the locale. It reports overflow and underflow with the same
    // error code, so the size of the number has to tell them apart: `1e400` has magnitude 400 and
    // is an error, `1e-400` has -400 and becomes 0. The sign is kept, so `-1e-400` gives -0.0.
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    (void)end;
    if (ec == std::errc() && std::isfinite(value)) return value;
    if (ec == std::errc() || decimal_magnitude(literal) > 0) return error("number out of range");
    return literal.front() == '-' ? -0.0 : 0.0;
  }

  // Roughly the decimal exponent of the number's leading digit.
  static long long decimal_magnitude(std::string_view literal) {
    // Zeros before the first significant digit are not counted as digits. `1234e5` has four
    // integer digits, so 3 + 5 gives 8; `0.00123e-400` has two zeros after the point, so -3 - 400
    // gives -403.
    std::size_t i = literal.front() == '-' ? 1 : 0;
    long long integer_digits = 0;
    bool leading = true;
    long long fraction_zeros = 0;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
      if (leading && literal[i] == '0') continue;
      leading = false;
      ++integer_digits;
    }
    if (i < literal.size() && literal[i] == '.') {
      for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
        if (integer_digits == 0 && leading && literal[i] == '0') {
          ++fraction_zeros;
        } else {
          leading = false;
        }
      }
    }
    long long exponent = 0;
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
      ++i;
      const bool negative = i < literal.size() && literal[i] == '-';
      if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
      for (; i < literal.size(); ++i) {
        // Capped after each digit so that an exponent of any length cannot overflow the integer.
        exponent = std::min<long long>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
      }
      if (negative) exponent = -exponent;
    }
    const long long lead = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
    return lead + exponent;
  }

  // --- strings (the opening quote already consumed) ---
  Result<std::string> parse_string() {
    std::string out;
    KIVO_TRY_STATUS(scan_string(&out));
    return out;
  }
  // Same checks for raw bytes as `parse_string`, but nothing is stored and surrogates are not
  // paired.
  Status skip_string() { return scan_string(nullptr); }

  // Copies runs of plain bytes in one piece and stops at a quote, a backslash, a control character
  // or the end. A null `out` means check only.
  Status scan_string(std::string* out) {
    for (;;) {
      const std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20)
        ++i_;
      if (i_ == s_.size()) return error("EOF while parsing a string");
      const std::string_view chunk = s_.substr(start, i_ - start);
      // Checking run by run is enough: a run ends at an ASCII byte or at the end of the text, so
      // no well-formed sequence is split between two runs.
      if (!utf8_valid(chunk)) return error("invalid unicode code point");
      if (out) out->append(chunk);
      const char c = s_[i_];
      // The stopping byte is consumed before it is judged, so a control character is included in
      // the error position.
      ++i_;
      if (c == '"') return {};
      if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
      KIVO_TRY_STATUS(parse_escape(out));
    }
  }

  // The backslash is already consumed; one call handles one escape.
  Status parse_escape(std::string* out) {
    const int c = next();
    char decoded = 0;
    switch (c) {
      case -1:
        return error("EOF while parsing a string");
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        return parse_unicode_escape(out);
      default:
        return error("invalid escape");
    }
    if (out) out->push_back(decoded);
    return {};
  }

  Result<std::uint32_t> hex_escape() {
    // `i_` is never beyond the size, so the subtraction cannot wrap. With fewer than four bytes
    // left, the reader moves to the end and reports the error there.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, value, 16);
    // `from_chars` stops at the first byte that is no hex digit, so `12G4` would yield 0x12;
    // requiring all four bytes to be used rejects it.
    const bool valid = ec == std::errc() && end == s_.data() + i_ + 4;
    i_ += 4;
    if (!valid) return error("invalid escape");
    return value;
  }

  // \uXXXX, with a UTF-16 surrogate pair for characters outside the basic plane. While only checking
  // (out == null) any code unit is accepted.
  Status parse_unicode_escape(std::string* out) {
    KIVO_TRY(const std::uint32_t unit, hex_escape());
    // The second half of a pair is then read by `scan_string` as an escape of its own.
    if (!out) return {};
    if (unit >= 0xDC00 && unit <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (unit < 0xD800 || unit > 0xDBFF) {
      utf8_append(*out, static_cast<char32_t>(unit));
      return {};
    }
    for (const char expected : {'\\', 'u'}) {
      const int c = peek();
      if (c < 0) return error("EOF while parsing a string");
      eat();
      if (c != expected) return error("unexpected end of hex escape");
    }
    KIVO_TRY(const std::uint32_t low, hex_escape());
    if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
    utf8_append(*out, static_cast<char32_t>((((unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000));
    return {};
  }

  // --- arrays and objects ---
  Result<bool> has_next_element(bool& first) {
    // Consumes the comma between elements but never the `]`, and on true leaves the reader at the
    // element. `first` starts as true and is cleared by the first element, after which a comma is
    // required.
    const int c = skip_whitespace();
    if (c < 0) return peek_error("EOF while parsing a list");
    if (c == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') return peek_error("expected `,` or `]`");
    eat();
    const int after = skip_whitespace();
    if (after == ']') return peek_error("trailing comma");
    if (after < 0) return peek_error("EOF while parsing a value");
    return true;
  }

  // Also called when a record in array form has all its fields, so elements may be left over: for
  // two fields, `[1,2,3]` gives "trailing characters" and `[1,2,]` gives "trailing comma".
  Status end_sequence() {
    const int c = skip_whitespace();
    if (c == ']') {
      eat();
      return {};
    }
    if (c < 0) return peek_error("EOF while parsing a list");
    if (c == ',') {
      eat();
      return peek_error(skip_whitespace() == ']' ? "trailing comma" : "trailing characters");
    }
    return peek_error("trailing characters");
  }

  // An empty optional means that a `}` was seen, which is left for `end_map`. Otherwise the key is
  // returned unescaped, with the reader in front of the colon. A comma before the first key falls
  // through to "key must be a string".
  Result<std::optional<std::string>> next_key(bool& first) {
    int c = skip_whitespace();
    if (c == '}') return std::optional<std::string>();
    if (c == ',' && !first) {
      eat();
      c = skip_whitespace();
    } else if (c < 0) {
      return peek_error("EOF while parsing an object");
    } else if (first) {
      first = false;
    } else {
      return peek_error("expected `,` or `}`");
    }
    if (c == '"') {
      eat();
      KIVO_TRY(std::string key, parse_string());
      return std::optional<std::string>(std::move(key));
    }
    if (c == '}') return peek_error("trailing comma");
    if (c < 0) return peek_error("EOF while parsing a value");
    return peek_error("key must be a string");
  }

  Status parse_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
      eat();
      return {};
    }
    if (c < 0) return peek_error("EOF while parsing an object");
    return peek_error("expected `:`");
  }

  // Both callers come here after `next_key` has seen the `}`, so the first branch is the usual
  // one.
  Status end_map() {
    const int c = skip_whitespace();
    if (c == '}') {
      eat();
      return {};
    }
    if (c == ',') return peek_error("trailing comma");
    if (c < 0) return peek_error("EOF while parsing an object");
    return peek_error("trailing characters");
  }

  // Not a copy: the caller's text has to outlive the reader.
  std::string_view s_;
  // Bytes consumed so far, from 0 to the size of the text; it only moves forward.
  std::size_t i_ = 0;
  int depth_left_ = kMaxDepth;
};

}  // namespace

// The reader exists only during this call, so `read` must not keep the reference. `read` is
// expected to consume one whole value; if it fails, its error is returned and the check for
// trailing text is not made.
Status read_json_text(std::string_view text, const std::function<Status(JsonInput&)>& read) {
  TextInput in(text);
  KIVO_TRY_STATUS(read(in));
  return in.end();
}

}  // namespace kivo
