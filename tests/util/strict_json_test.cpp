/*
 * Pins down how JSON is decoded into structs and how each refusal is worded. Every record type
 * here has a decode_json overload that lists its fields, and a nested record is read through the
 * overload of its own type. The same record can be read from text, where errors end with a line
 * and column, or from a parsed value, where they have no position. The helpers text_error and
 * value_error reduce a Sample result to one string, so that tables of inputs can be compared with
 * messages.
 */
#include "util/strict_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivo {
namespace {

// The defaults differ from zero and the empty string, so a field that kept its default can be told
// from one that was merely cleared.
struct Inner {
  std::uint32_t a = 7;
  std::string b = "bee";
  bool operator==(const Inner&) const = default;
};

// Has a field for each kind the reader converts: text, integers of two widths, a flag, a list, an
// optional, a floating-point number and a nested record. Equality compares all of them, so one
// check also covers the fields a document left out.
struct Sample {
  std::string name = "default";
  std::uint16_t port = 8765;
  bool flag = true;
  std::vector<std::string> tags;
  std::optional<std::string> path;
  double ratio = 0.5;
  Inner inner;
  std::uint64_t big = 1;
  bool operator==(const Sample&) const = default;
};

Status decode_json(JsonInput& in, Inner& out) {
  // Built on the first call and reused after that. The order of the fields matters, because a
  // record given as an array is filled by position: [5] sets `a`.
  static const auto record = JsonRecord<Inner>("Inner").field("a", &Inner::a).field("b", &Inner::b);
  // The last argument supplies the values for fields the document does not mention.
  return record.read(in, out, Inner{});
}

Status decode_json(JsonInput& in, Sample& out) {
  // The name given here appears in errors as "expected struct Sample", and the field names are the
  // JSON keys, so changing either changes the expected messages below.
  static const auto record = JsonRecord<Sample>("Sample")
                                 .field("name", &Sample::name)
                                 .field("port", &Sample::port)
                                 .field("flag", &Sample::flag)
                                 .field("tags", &Sample::tags)
                                 .field("path", &Sample::path)
                                 .field("ratio", &Sample::ratio)
                                 .field("inner", &Sample::inner)
                                 .field("big", &Sample::big);
  return record.read(in, out, Sample{});
}

// A record read from objects only, with required fields.
struct Account {
  std::string email;
  std::optional<std::string> name;
  Inner plan;
};

Status decode_json(JsonInput& in, Account& out) {
  // The object form refuses arrays. `email` and `plan` have no fallback and must be present, while
  // `name` may be absent or null.
  static const auto record = JsonRecord<Account>("Account", RecordForm::object)
                                 .required("email", &Account::email)
                                 .field("name", &Account::name)
                                 .required("plan", &Account::plan);
  return record.read(in, out, Account{});
}

std::string text_error(std::string_view text) {
  auto result = decode_json_text<Sample>(text);
  return result ? "<ok>" : result.error().message();
}

// The text has to be well-formed, because Json::parse reads it before the decoder does. Syntax
// errors are therefore tested through text_error.
std::string value_error(std::string_view text) {
  auto result = decode_json_value<Sample>(Json::parse(text));
  return result ? "<ok>" : result.error().message();
}

TEST(StrictJson, FloatsAreWrittenInShortestFormWithAPointOrExponent) {
  // The rows sit on both sides of each switch to an exponent: 0.00001 is written out but 0.000001
  // becomes 1e-6, and 1e15 is written out but 1e16 is not. Whole numbers get ".0", which keeps
  // them recognisable as floating point, and negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {8765.0, "8765.0"},
      {2.5, "2.5"},
      {-1.25, "-1.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {1e300, "1e300"},
      {123456.789, "123456.789"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(format_json_float(value), text) << value;
}

TEST(StrictJson, ReadsEveryKindFromTextAndFromParsedValues) {
  // Packs several conversions into one document: a surrogate pair that forms one character, null
  // for an optional, an integer for a floating-point field, an array shorter than its record, and
  // the largest 64-bit unsigned value.
  const std::string text = R"({"name": "caf\u00e9 \"x\" \ud83d\ude00", "port": 9000, "flag": false,
      "tags": ["a", "b"], "path": null, "ratio": 3, "inner": [5], "big": 18446744073709551615})";
  Sample expected;
  expected.name = "café \"x\" 😀";
  expected.port = 9000;
  expected.flag = false;
  expected.tags = {"a", "b"};
  expected.ratio = 3.0;
  // The array [5] fills the first field, and the second keeps its default.
  expected.inner = Inner{5, "bee"};
  expected.big = 18446744073709551615u;

  auto from_text = decode_json_text<Sample>(text);
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(*from_text, expected);
  // Both ways of reading must give the same struct, since they share the field list.
  auto from_value = decode_json_value<Sample>(Json::parse(text));
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(*from_value, expected);

  // Missing fields keep their defaults; a path string is kept as written; an empty array gives defaults.
  EXPECT_EQ(*decode_json_text<Sample>(R"({"path": "C:\\x"})"), (Sample{.path = "C:\\x"}));
  EXPECT_EQ(*decode_json_text<Sample>(" [] "), Sample{});
  EXPECT_EQ(*decode_json_text<Sample>("{}"), Sample{});
}

TEST(StrictJson, TypeAndRangeErrorsNameTheValueAndThePlaceReached) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;
  };
  // The column tells how far the reader had come. For a plain value it is that value's last
  // character: null in {"name": null} ends at column 13. For an array or object it is the column
  // before the opening bracket, 9 in {"name": ["x"]}, because the type is refused before the
  // bracket is consumed.
  const std::vector<Case> cases = {
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10",
       "invalid type: integer `5`, expected a string"},
      {R"({"name": ["x"]})", "invalid type: sequence, expected a string at line 1 column 9",
       "invalid type: sequence, expected a string"},
      {R"({"name": {}})", "invalid type: map, expected a string at line 1 column 9",
       "invalid type: map, expected a string"},
      {R"({"flag": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 14",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14",
       "invalid value: integer `70000`, expected u16"},
      {R"({"port": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 11",
       "invalid value: integer `-1`, expected u16"},
      {R"({"port": 8765.0})", "invalid type: floating point `8765.0`, expected u16 at line 1 column 15",
       "invalid type: floating point `8765.0`, expected u16"},
      {R"({"port": 1e3})", "invalid type: floating point `1000.0`, expected u16 at line 1 column 12",
       "invalid type: floating point `1000.0`, expected u16"},
      {R"({"big": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 28",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"port": true})", "invalid type: boolean `true`, expected u16 at line 1 column 13",
       "invalid type: boolean `true`, expected u16"},
      {R"({"tags": "a"})", "invalid type: string \"a\", expected a sequence at line 1 column 12",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"tags": ["a", 1]})", "invalid type: integer `1`, expected a string at line 1 column 16",
       "invalid type: integer `1`, expected a string"},
      {R"({"ratio": "1"})", "invalid type: string \"1\", expected f64 at line 1 column 13",
       "invalid type: string \"1\", expected f64"},
      {R"({"inner": 3})", "invalid type: integer `3`, expected struct Inner at line 1 column 11",
       "invalid type: integer `3`, expected struct Inner"},
      {"\"x\\ny\"", "invalid type: string \"x\\ny\", expected struct Sample at line 1 column 6",
       "invalid type: string \"x\\ny\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      {"{\n  \"inner\": {\n    \"a\": -5\n  }\n}",
       "invalid value: integer `-5`, expected u32 at line 3 column 11",
       "invalid value: integer `-5`, expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
    EXPECT_EQ(value_error(c.text), c.from_value) << c.text;
  }
}

TEST(StrictJson, ArrayFormsLongerThanTheRecordAreRejected) {
  // In text the reader expected the closing bracket; in a parsed value the length is reported.
  EXPECT_EQ(text_error(R"({"inner": [1, "x", 3]})"), "trailing characters at line 1 column 20");
  // Inner has two fields, so after "x" the closing bracket is due. Column 20 is where something
  // else stands: a third element above, and here the bracket that follows a surplus comma.
  EXPECT_EQ(text_error(R"({"inner": [1, "x", ]})"), "trailing comma at line 1 column 20");
  EXPECT_EQ(value_error(R"({"inner": [1, "x", 3]})"), "invalid length 3, expected fewer elements in array");
  // Element errors come before the length.
  EXPECT_EQ(value_error(R"({"inner": [true, "x", 3]})"), "invalid type: boolean `true`, expected u32");
}

// Skipped values are checked for syntax, not for range: 1e400 passes inside an unknown key, though
// the same number in `ratio` is refused as out of range.
TEST(StrictJson, DuplicateKnownKeysFailAndUnknownKeysAreSkipped) {
  // Column 20 is the end of the second key, so the repetition is noticed before its value is read.
  EXPECT_EQ(text_error(R"({"name": "a", "name": "b"})"), "duplicate field `name` at line 1 column 20");
  // Repetitions are tracked within the nested record too, even with another field in between.
  EXPECT_EQ(text_error(R"({"inner": {"b": "x", "a": 1, "b": "y"}})"),
            "duplicate field `b` at line 1 column 32");
  // Unknown keys: any well-formed value, duplicates inside it included, is dropped.
  auto ok = decode_json_text<Sample>(R"({"zzz": {"k": 1, "k": [1e400, {"a": null}]}, "name": "n"})");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->name, "n");
  // ...but must still be well-formed JSON.
  EXPECT_EQ(text_error(R"({"zzz": [1,], "name": "n"})"), "expected value at line 1 column 12");
  EXPECT_EQ(text_error(R"({"zzz": {"k" 1}})"), "expected `:` at line 1 column 14");
  EXPECT_EQ(text_error(R"({"zzz": "\x"})"), "invalid escape at line 1 column 11");
}

TEST(StrictJson, RequiredFieldsAndObjectOnlyRecords) {
  auto account = decode_json_text<Account>(R"({"email": "e@x", "plan": {"a": 1}, "extra": [1]})");
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->email, "e@x");
  EXPECT_EQ(account->name, std::nullopt);

  // Does for Account what text_error does for Sample.
  auto error = [](std::string_view text) {
    auto r = decode_json_text<Account>(text);
    return r ? "<ok>" : r.error().message();
  };
  // A missing field can be known only when the object ends, so the position is that of the closing
  // brace, column 16.
  EXPECT_EQ(error(R"({"email": "e@x"})"), "missing field `plan` at line 1 column 16");
  // The array has a fitting value for each field, but the form is refused at column 0, before
  // anything is consumed.
  EXPECT_EQ(error(R"(["e@x", null, {}])"),
            "invalid type: sequence, expected struct Account at line 1 column 0");
  // An empty object is enough for a required record, since its own fields all have defaults.
  EXPECT_EQ(error(R"({"email": "e@x", "name": null, "plan": {}})"), "<ok>");
  auto from_value = decode_json_value<Account>(Json::parse(R"({"plan": {}})"));
  EXPECT_EQ(from_value.error().message(), "missing field `email`");
}

TEST(StrictJson, SyntaxErrorsCarryTheirPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"name": "a",})", "trailing comma at line 1 column 14"},
      {R"({"name": "a" "port": 1})", "expected `,` or `}` at line 1 column 14"},
      {R"({name: 1})", "key must be a string at line 1 column 2"},
      {R"({"name" 1})", "expected `:` at line 1 column 9"},
      {"{\"name\": \"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"name": "\ud83d"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"name": "\ude00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"name": "\u12"})", "invalid escape at line 1 column 16"},
      {R"({"name": "abc)", "EOF while parsing a string at line 1 column 13"},
      {R"({"port": 01})", "invalid number at line 1 column 11"},
      {R"({"port": 1.})", "invalid number at line 1 column 12"},
      {R"({"port": nul})", "expected ident at line 1 column 13"},
      {R"({"port": 1} // note)", "trailing characters at line 1 column 13"},
      {R"({'port': 1})", "key must be a string at line 1 column 2"},
      {R"({"ratio": 1e400})", "number out of range at line 1 column 15"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(text_error(text), message) << text;
}

TEST(StrictJson, AnyValueKeepsEverythingAndLimitsNesting) {
  auto value =
      decode_json_text<Json>(R"({"b": [1, -2, 2.5, null, true, {"x": "y"}], "a": {}, "b2": "\u0000"})");
  ASSERT_TRUE(value) << value.error().message();
  // The keys come out sorted, not in the order of the text, because Json orders them by name,
  // unlike OrderedJson.
  EXPECT_EQ(value->dump(), R"({"a":{},"b":[1,-2,2.5,null,true,{"x":"y"}],"b2":"\u0000"})");
  // Non-negative integers are stored as unsigned, while -2 needs the signed form.
  EXPECT_TRUE((*value)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*value)["b"][1].is_number_integer());

  // Builds arrays nested to the given depth: nested(3) is [[[]]].
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(decode_json_text<Json>(nested(127)));
  // 127 levels are the most that is accepted. The error comes at the 128th opening bracket, before
  // any is closed, so deep input is stopped on the way down.
  EXPECT_EQ(decode_json_text<Json>(nested(128)).error().message(),
            "recursion limit exceeded at line 1 column 128");
  // A key given twice in a free-form object keeps the later value.
  EXPECT_EQ(decode_json_text<Json>(R"({"k": 1, "k": 2})")->dump(), R"({"k":2})");
}

}  // namespace
}  // namespace kivo
