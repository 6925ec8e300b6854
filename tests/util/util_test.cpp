/*
 * Checks the error, logging, UTF-8 and text helpers by comparing their results with exact strings
 * and counts. Two small functions returning Result feed the error propagation test, while the
 * logging test swaps in its own sink to capture output. The UTF-8 cases spell characters as raw
 * bytes, so cut and malformed sequences can be written exactly.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/error.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kivo {
namespace {

Result<int> parse_port(const std::string& text) {
  if (text.empty()) return Error("empty port");
  return std::stoi(text);
}

Result<int> read_setting(const std::string& text) {
  // On failure the macro returns from read_setting early, so the addition runs only with a real
  // port: "8764" gives 8765, while "" gives "empty port" wrapped in "invalid port".
  KIVO_TRY(int port, std::move(parse_port(text)).context("invalid port"));
  return port + 1;
}

TEST(Error, ChainIsPrintedAsOneTaggedLine) {
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) { lines.push_back(line); });
  const Error inner("No such file or directory");
  const Error outer = Error("cannot read /tmp/x", inner).wrap("could not persist conversation abc");
  log_error("agent", "", outer);
  log_error("config", "falling back to defaults",
            Error("cannot resolve app config dir", Error("unknown path")));
  // The sink holds a reference to the local lines, so it is replaced before the test can end,
  // including through the ASSERT below, which returns on failure.
  set_log_sink({});
  EXPECT_EQ(outer.message(), "could not persist conversation abc");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[agent] could not persist conversation abc: cannot read /tmp/x: No such file or directory\n");
  EXPECT_EQ(lines[1], "[config] falling back to defaults: cannot resolve app config dir: unknown path\n");
}

TEST(Result, TryPropagatesAndContextWraps) {
  EXPECT_EQ(*read_setting("8764"), 8765);
  const auto failed = read_setting("");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "invalid port");
  EXPECT_EQ(failed.error().chain(), "invalid port: empty port");
}

TEST(Utf8, TruncateCountSanitize) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string cut;
  };
  // max counts bytes, not characters. In the second case é takes two bytes after the h, so a limit
  // of 2 falls back to 1.
  const std::vector<Case> cases = {
      {"hello", 3, "hel"},
      {"h\xC3\xA9llo", 2, "h"},  // é would be split
      {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 3, ""},  // emoji would be split
      {"abc", 10, "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_truncate(c.text, c.max), c.cut) << c.text;

  EXPECT_EQ(utf8_scalar_count("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_TRUE(utf8_valid("h\xC3\xA9"));
  EXPECT_FALSE(utf8_valid("\xC0\xAF"));      // overlong
  EXPECT_FALSE(utf8_valid("\xED\xA0\x80"));  // surrogate
  // The literal is split because a hex escape takes every hex digit that follows, and "\xFFb"
  // would read the b as part of it.
  EXPECT_EQ(utf8_sanitize("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_sanitize("a\xE2\x82"), "a\xEF\xBF\xBD");  // one replacement for the cut sequence
  EXPECT_EQ(utf8_decode("G\xC3\xBC\xF0\x9F\x99\x82"), U"G\u00FC\U0001F642");
  // The stray FF and the cut pair E2 82 yield one U+FFFD each.
  EXPECT_EQ(utf8_decode("a\xFF\xE2\x82"), U"a\uFFFD\uFFFD");
}

TEST(Utf8, IncompleteTailForStreaming) {
  EXPECT_EQ(utf8_incomplete_tail("abc"), 0u);
  EXPECT_EQ(utf8_incomplete_tail("a\xC3"), 1u);
  EXPECT_EQ(utf8_incomplete_tail("a\xE2\x82"), 2u);
  // F0 opens a four-byte sequence and three bytes are present, so the tail is 3.
  EXPECT_EQ(utf8_incomplete_tail("a\xF0\x9F\x98"), 3u);
  EXPECT_EQ(utf8_incomplete_tail("a\xE2\x82\xAC"), 0u);
  EXPECT_EQ(utf8_incomplete_tail("a\xFF"), 0u);  // invalid, not incomplete
}

TEST(Unicode, LowerCaseAndWhiteSpace) {
  // ẞ takes three bytes and ß two, so lowering can change the byte length.
  EXPECT_EQ(unicode_to_lower("\xC3\x84RGER \xE1\xBA\x9E"), "\xC3\xA4rger \xC3\x9F");  // ÄRGER ẞ -> ärger ß
  EXPECT_EQ(unicode_collapse_white_space("  Open\t the\xE2\x80\x83 file \n"), "Open the file");  // em space
  EXPECT_EQ(unicode_trim("\xC2\xA0 x y \xE3\x80\x80"), "x y");  // no-break and ideographic spaces
}

TEST(Text, PercentEncodingOfOneSegment) {
  EXPECT_EQ(percent_encode_segment("abc-._~XYZ09"), "abc-._~XYZ09");
  EXPECT_EQ(percent_encode_segment("../a b/?#"), "..%2Fa%20b%2F%3F%23");
  EXPECT_EQ(percent_encode_segment("\xC3\xA9"), "%C3%A9");
  // A segment of dots alone is encoded; dots within a longer id are not.
  EXPECT_EQ(percent_encode_segment("."), "%2E");
  EXPECT_EQ(percent_encode_segment(".."), "%2E%2E");
  EXPECT_EQ(percent_encode_segment("..."), "...");
  EXPECT_EQ(percent_encode_segment(".a."), ".a.");
}

TEST(Text, LineFeedsBecomeCrLf) {
  EXPECT_EQ(with_crlf(""), "");
  EXPECT_EQ(with_crlf("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(with_crlf("no line feed"), "no line feed");
}

TEST(Text, UuidV4Form) {
  // The fixed 4 is the UUID version, and [89ab] matches the variant bits 10 at the top of that
  // digit.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto a = uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, uuid_v4());
}

}  // namespace
}  // namespace kivo
