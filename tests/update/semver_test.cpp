/*
 * Checks how version strings are parsed, written back and ordered. Parsing yields either a version
 * or an error whose exact wording is compared, and ordering is tested on parsed versions, so it
 * relies on parsing to work.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(SemVer, ParsesAndWritesTheNormalForm) {
  // A leading zero is kept where the identifier is not a plain number ("0a-b") or is build
  // metadata ("007"). The last case is the largest 64-bit value, 2^64 - 1.
  const struct {
    std::string text;
    std::string normal;
  } cases[] = {
      {"1.0.0", "1.0.0"},
      {"0.0.0", "0.0.0"},
      {"10.20.30", "10.20.30"},
      {"1.0.1-beta.1", "1.0.1-beta.1"},
      {"1.0.0+2", "1.0.0+2"},
      {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
      {"1.2.3-0a-b.x-y", "1.2.3-0a-b.x-y"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto version = SemVer::parse(c.text);
    ASSERT_TRUE(version) << c.text << ": " << version.error().message();
    EXPECT_EQ(version->to_string(), c.normal);
  }
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  // "1.0" and "1.0." differ in where the input ends: after the minor number, or inside the patch
  // number. The last case is 2^64, one more than fits.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input after major version number"},
      {"1.0", "unexpected end of input after minor version number"},
      {"1.0.", "unexpected end of input while parsing patch version number"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {"1.x.0", "unexpected character 'x' while parsing minor version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-", "empty identifier segment in pre-release"},
      {"1.0.0-a..b", "empty identifier segment in pre-release"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0-a_b", "unexpected character '_' after patch version number"},
      {"18446744073709551616.0.0", "major version number does not fit in 64 bits"},
  };
  for (const auto& c : cases) {
    auto version = SemVer::parse(c.text);
    ASSERT_FALSE(version) << c.text;
    EXPECT_EQ(version.error().message(), c.error) << c.text;
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each strictly above the one before.
  const std::vector<std::string> ascending = {
      "0.9.9",         "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "1.0.0+2",          "1.0.0+10",   "1.0.0+a",
      "1.0.1-beta.1",  "1.0.1",       "1.2.0",         "1.10.0",           "2.0.0",
  };
  // Compares neighbours only, in both directions, so a new entry must go in at its exact place.
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    const auto lower = SemVer::parse(ascending[i - 1]);
    const auto higher = SemVer::parse(ascending[i]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(*lower, *higher) << ascending[i - 1] << " < " << ascending[i];
    EXPECT_GT(*higher, *lower) << ascending[i] << " > " << ascending[i - 1];
  }
  EXPECT_EQ(*SemVer::parse("1.0.0-rc.1+x"), *SemVer::parse("1.0.0-rc.1+x"));
}

}  // namespace
}  // namespace kivo
