// Messages, the built-in kinds, and decoding from a parsed `Json` value (no positions).
#include "util/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kivo {

// Splits the shortest digits from their exponent, then places the decimal point itself. NaN and
// the infinities must return first, since their converted text has no "e" to split at.
std::string format_json_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  char buffer[64];
  const auto converted = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(converted.ptr - buffer));
  std::string out;
  std::size_t pos = 0;
  if (text[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (text[i] != '.') digits.push_back(text[i]);
  }
  int exponent = 0;
  // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

  // value = 0.digits × 10^point
  const int length = static_cast<int>(digits.size());
  // `point` counts the digits before the decimal point: 1500 converts to "1.5e+03", giving digits
  // "15" and point 4.
  const int point = exponent + 1;
  // The digits end at or before the decimal point, so zeros fill the gap: "15" with point 4
  // becomes "1500.0". The largest power of ten written this way is 1e15; 1e16 has point 17 and
  // takes the exponent form.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    // Undoes the earlier + 1, because here one digit stands before the decimal point: 1.5e-7 has
    // point -6 and prints "e-7".
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

// Escapes quotes, backslashes and control characters byte by byte. Other bytes are copied
// unchanged, which keeps multi-byte UTF-8 characters whole.
std::string describe_json_string(std::string_view text) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xa0) {
          // C1 control characters (U+0080..U+009F).
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_json_float(value.get<double>()));
    case Json::value_t::string:
      return describe_json_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

Error json_invalid_type(std::string_view found, std::string_view expected) {
  return make_error("invalid type: {}, expected {}", found, expected);
}

// --- built-in kinds ---------------------------------------------------------------------------------------

Status decode_json(JsonInput& in, std::string& out) {
  // The macro returns the error before it assigns, so `out` keeps its old value when the read
  // fails.
  KIVO_TRY(out, in.read_string());
  return {};
}

Status decode_json(JsonInput& in, bool& out) {
  KIVO_TRY(out, in.read_bool());
  return {};
}

Status decode_json(JsonInput& in, std::uint16_t& out) {
  // The maximum passed here is what makes the narrowing cast below lossless; the name only appears
  // in messages.
  KIVO_TRY(const auto value, in.read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16"));
  out = static_cast<std::uint16_t>(value);
  return {};
}

Status decode_json(JsonInput& in, std::uint32_t& out) {
  KIVO_TRY(const auto value, in.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
  out = static_cast<std::uint32_t>(value);
  return {};
}

Status decode_json(JsonInput& in, std::uint64_t& out) {
  KIVO_TRY(out, in.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"));
  return {};
}

Status decode_json(JsonInput& in, double& out) {
  KIVO_TRY(out, in.read_double());
  return {};
}

Status decode_json(JsonInput& in, Json& out) {
  KIVO_TRY(out, in.read_any());
  return {};
}

// --- decoding a parsed value ------------------------------------------------------------------------------
namespace {

// Presents one node of a parsed tree as a JsonInput. Reading does not advance anything, and each
// child element or field gets its own short-lived ValueInput, so nested decoding follows the tree
// by recursion.
class ValueInput final : public JsonInput {
 public:
  explicit ValueInput(const Json& value) : value_(value) {}

  Result<std::string> read_string(std::string_view expected) override {
    if (value_.is_string()) return value_.get<std::string>();
    return invalid_type(expected);
  }

  Result<bool> read_bool() override {
    if (value_.is_boolean()) return value_.get<bool>();
    return invalid_type("a boolean");
  }

  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) override {
    // The library reports unsigned numbers as integers too, so the unsigned test picks the right
    // getter. A non-negative number stored as signed is accepted as well.
    if (value_.is_number_unsigned() || (value_.is_number_integer() && value_.get<std::int64_t>() >= 0)) {
      const auto number = value_.is_number_unsigned()
                              ? value_.get<std::uint64_t>()
                              : static_cast<std::uint64_t>(value_.get<std::int64_t>());
      if (number <= max) return number;
      // The kind is right but the range is not: 70000 read as u16 gives "invalid value: integer
      // `70000`, expected u16". A float such as 5.0 falls through to the type error instead.
      return make_error("invalid value: integer `{}`, expected {}", number, expected);
    }
    if (value_.is_number_integer()) {
      return make_error("invalid value: integer `{}`, expected {}", value_.get<std::int64_t>(), expected);
    }
    return invalid_type(expected);
  }

  Result<double> read_double() override {
    // Integers are accepted as well; those beyond 2^53 may be rounded.
    if (value_.is_number()) return value_.get<double>();
    return invalid_type("f64");
  }

  // Nothing needs consuming in a parsed value; after a false answer the caller reads the same
  // value as its real type.
  Result<bool> read_null() override { return value_.is_null(); }

  Result<Json> read_any() override { return value_; }

  Status skip() override { return {}; }

  Status read_sequence(std::string_view expected, const std::function<Status(JsonInput&)>& element) override {
    if (!value_.is_array()) return invalid_type(expected);
    for (const auto& item : value_) {
      ValueInput in(item);
      // The first failing element ends the read, and later ones are not visited.
      KIVO_TRY_STATUS(element(in));
    }
    return {};
  }

  // Matches the value's members or elements to indexes into `shape.keys` and leaves the decoding
  // to `field`. A parsed object holds each key once, so duplicates cannot be seen here.
  Status read_record(const RecordShape& shape,
                     const std::function<Status(std::size_t, JsonInput&)>& field) override {
    const std::size_t count = shape.keys.size();
    if (value_.is_object()) {
      // Keys in ascending byte order, as the parsed object holds them.
      std::vector<bool> seen(count, false);
      // Fields are decoded in key order, not declaration order, so of several bad fields the one
      // with the smallest key is reported.
      for (const auto& [key, item] : value_.items()) {
        const auto it = std::find(shape.keys.begin(), shape.keys.end(), key);
        if (it == shape.keys.end()) continue;
        const auto index = static_cast<std::size_t>(it - shape.keys.begin());
        seen[index] = true;
        ValueInput in(item);
        KIVO_TRY_STATUS(field(index, in));
      }
      // Runs after every present field has decoded, so a bad value is reported before a missing
      // key. Missing keys are found in declaration order.
      for (std::size_t i = 0; i < count; ++i) {
        if (shape.required[i] && !seen[i]) return make_error("missing field `{}`", shape.keys[i]);
      }
      return {};
    }
    if (value_.is_array() && shape.form == RecordForm::object_or_array) {
      const std::size_t given = value_.size();
      for (std::size_t i = 0; i < count; ++i) {
        if (i >= given) {
          // A short array is fine while the fields it leaves out are optional. With three required
          // fields and two elements, the read fails at index 2 with "invalid length 2".
          if (shape.required[i]) {
            return make_error("invalid length {}, expected {} with {} elements", i, shape.expected, count);
          }
          continue;
        }
        ValueInput in(value_[i]);
        KIVO_TRY_STATUS(field(i, in));
      }
      // Checked last, so an element that fails to decode is reported ahead of the excess length.
      if (given > count) return make_error("invalid length {}, expected fewer elements in array", given);
      return {};
    }
    return invalid_type(shape.expected);
  }

  // A parsed value has no text position to add, so the message stays as given.
  Error custom_error(std::string message) override { return Error(std::move(message)); }

 private:
  Error invalid_type(std::string_view expected) const {
    return json_invalid_type(describe_json_value(value_), expected);
  }

  // Borrowed, not copied: the value must outlive this input.
  const Json& value_;
};

}  // namespace

// The input lives only for this call, so `read` must not keep a reference to it.
Status read_json_value(const Json& value, const std::function<Status(JsonInput&)>& read) {
  ValueInput in(value);
  return read(in);
}

}  // namespace kivo
