// A strict JSON reader that decodes typed values, either straight from JSON text or from an already
// parsed `Json` value, with fixed messages:
//
//   "invalid type: {found}, expected {expected}"     a value of the wrong JSON kind
//   "invalid value: {found}, expected {expected}"    an integer outside the field's range
//   "invalid length {n}, expected {expected}"        an array form longer than its record (parsed values)
//   "duplicate field `{key}`", "missing field `{key}`"
//   syntax messages such as "trailing characters", "trailing comma", "EOF while parsing a value"
//
// Read from text, every message ends with " at line {} column {}": the line (from 1) and the byte column
// where reading stopped. The found value is described as "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"text\"", "sequence" or "map".
//
// Text is read strictly: one value surrounded by optional whitespace (space, tab, line feed, carriage
// return), no comments, no trailing commas, no byte-order mark, arrays and objects nested at most 127 deep.
//
// Decoding a type T is the overload set `decode_json(JsonInput&, T&)`: the built-in kinds below, plus
// one overload per record type, usually written with `JsonRecord`:
//
//   Status decode_json(JsonInput& in, PlanInfo& out) {
//     static const auto record = JsonRecord<PlanInfo>("PlanInfo", RecordForm::object)
//                                    .required("id", &PlanInfo::id)
//                                    .required("name", &PlanInfo::name);
//     return record.read(in, out, PlanInfo{});
//   }
//   Result<PlanInfo> plan = decode_json_text<PlanInfo>(body);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace kivo {

// How a record may appear in JSON: an object decoded by key, or also an array decoded by position
// (the fields in declaration order; a short array leaves the rest at their defaults).
enum class RecordForm { object, object_or_array };

struct RecordShape {
  std::string expected;           // how messages name the record, e.g. "struct AppConfig"
  std::vector<std::string> keys;  // field keys in declaration order
  std::vector<bool> required;     // per key: a missing key is "missing field `{}`"
  RecordForm form = RecordForm::object_or_array;
};

// One JSON value being decoded. Each read consumes the value it decodes.
class JsonInput {
 public:
  virtual ~JsonInput() = default;

  // A JSON string; `expected` names the wanted kind in the type error ("a string", "path string").
  virtual Result<std::string> read_string(std::string_view expected = "a string") = 0;
  virtual Result<bool> read_bool() = 0;
  // A JSON integer in [0, max]; `expected` names the width ("u16", "u32", "u64").
  virtual Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) = 0;
  // Any JSON number, as a 64-bit float.
  virtual Result<double> read_double() = 0;
  // Consumes a null and answers true; answers false and consumes nothing for any other value.
  virtual Result<bool> read_null() = 0;
  // Any JSON value (a key given twice in one object keeps its later value).
  virtual Result<Json> read_any() = 0;
  // Checks and drops one well-formed value of any kind.
  virtual Status skip() = 0;
  // A JSON array; `element` decodes each element in order.
  virtual Status read_sequence(std::string_view expected,
                               const std::function<Status(JsonInput&)>& element) = 0;
  // A record of `shape`: `field(index, value)` decodes the field with that index. Unknown keys are
  // skipped; a known key given twice, a missing required key and an array longer than the record fail.
  virtual Status read_record(const RecordShape& shape,
                             const std::function<Status(std::size_t index, JsonInput& value)>& field) = 0;
  // An error of the caller's own, positioned where reading stands when the input is text.
  virtual Error custom_error(std::string message) = 0;
};

// The description of a parsed value in messages: "null", "boolean `true`", "integer `5`", ...
std::string describe_json_value(const Json& value);
// "string \"...\"" with the text escaped as the messages show it.
std::string describe_json_string(std::string_view text);
// A float as the messages write it: shortest round-trip digits, "1.0" for integral values, an
// exponent form outside 1e-5..1e16 ("1e300", "1.5e-7").
std::string format_json_float(double value);
// "invalid type: {found}, expected {expected}".
Error json_invalid_type(std::string_view found, std::string_view expected);

// Runs `read` over the whole of `text`, which must hold exactly one value and whitespace around it.
Status read_json_text(std::string_view text, const std::function<Status(JsonInput&)>& read);
// Runs `read` over a parsed value.
Status read_json_value(const Json& value, const std::function<Status(JsonInput&)>& read);

// --- built-in kinds ---------------------------------------------------------------------------------------
Status decode_json(JsonInput& in, std::string& out);
Status decode_json(JsonInput& in, bool& out);
Status decode_json(JsonInput& in, std::uint16_t& out);
Status decode_json(JsonInput& in, std::uint32_t& out);
Status decode_json(JsonInput& in, std::uint64_t& out);
Status decode_json(JsonInput& in, double& out);
Status decode_json(JsonInput& in, Json& out);

// null (consumed) is none; anything else is decoded as T.
template <typename T>
Status decode_json(JsonInput& in, std::optional<T>& out) {
  KIVO_TRY(const bool is_null, in.read_null());
  if (is_null) {
    out.reset();
    return {};
  }
  T value{};
  KIVO_TRY_STATUS(decode_json(in, value));
  out = std::move(value);
  return {};
}

template <typename T>
Status decode_json(JsonInput& in, std::vector<T>& out) {
  std::vector<T> values;
  KIVO_TRY_STATUS(in.read_sequence("a sequence", [&](JsonInput& element) -> Status {
    T value{};
    KIVO_TRY_STATUS(decode_json(element, value));
    values.push_back(std::move(value));
    return {};
  }));
  out = std::move(values);
  return {};
}

// Decodes a whole JSON text as T.
template <typename T>
Result<T> decode_json_text(std::string_view text) {
  T value{};
  KIVO_TRY_STATUS(read_json_text(text, [&](JsonInput& in) { return decode_json(in, value); }));
  return value;
}

// Decodes a parsed JSON value as T.
template <typename T>
Result<T> decode_json_value(const Json& json) {
  T value{};
  KIVO_TRY_STATUS(read_json_value(json, [&](JsonInput& in) { return decode_json(in, value); }));
  return value;
}

// The fields of a record type T, in declaration order, and how each is decoded.
template <typename T>
class JsonRecord {
 public:
  using Reader = std::function<Status(JsonInput&, T&)>;

  // `name` is the type's name; messages call the record "struct {name}".
  explicit JsonRecord(std::string_view name, RecordForm form = RecordForm::object_or_array) {
    shape_.expected = "struct " + std::string(name);
    shape_.form = form;
  }

  // A field that keeps its default when missing.
  template <typename M>
  JsonRecord& field(std::string key, M T::*member) {
    return add(std::move(key), false,
               [member](JsonInput& in, T& out) { return decode_json(in, out.*member); });
  }
  // A field whose absence fails the read.
  template <typename M>
  JsonRecord& required(std::string key, M T::*member) {
    return add(std::move(key), true,
               [member](JsonInput& in, T& out) { return decode_json(in, out.*member); });
  }
  // A field with its own reader.
  JsonRecord& field(std::string key, Reader reader, bool is_required = false) {
    return add(std::move(key), is_required, std::move(reader));
  }

  // Reads one record, starting from `defaults` for every field not given.
  Result<T> read(JsonInput& in, T defaults) const {
    KIVO_TRY_STATUS(in.read_record(
        shape_, [&](std::size_t index, JsonInput& value) { return readers_[index](value, defaults); }));
    return defaults;
  }
  // The same, into `out` (unchanged on failure).
  Status read(JsonInput& in, T& out, T defaults) const {
    KIVO_TRY(out, read(in, std::move(defaults)));
    return {};
  }

  const RecordShape& shape() const { return shape_; }

 private:
  JsonRecord& add(std::string key, bool is_required, Reader reader) {
    shape_.keys.push_back(std::move(key));
    shape_.required.push_back(is_required);
    readers_.push_back(std::move(reader));
    return *this;
  }

  RecordShape shape_;
  std::vector<Reader> readers_;
};

}  // namespace kivo
