/*
 * Checks how a time zone and the locale variables become one descriptive line, with unknown parts
 * left out.
 */
#include "agent/locale.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Vars = std::optional<std::string>[4];  // LC_ALL, LC_MONETARY, LANG, LANGUAGE

TEST(LocaleLine, JoinsWhatIsKnown) {
  struct Case {
    std::string zone;
    std::optional<std::string> lc_all, lang, language;
    std::optional<std::string> line;
  };
  // "C", "POSIX" and " . " name no language, so the next variable is tried: LC_ALL "C" with LANG
  // "de_DE.UTF-8" gives "de_DE", without the encoding. With nothing known there is no line at all.
  const Case cases[] = {
      {"Asia/Calcutta", {}, {}, {}, "timezone Asia/Calcutta, currency INR ₹"},
      {"Europe/Zurich", {}, {}, {}, "timezone Europe/Zurich"},
      {"Europe/Berlin",
       {},
       "en_US.UTF-8",
       {},
       "timezone Europe/Berlin, currency EUR €, system language en_US"},
      {"", "C", "de_DE.UTF-8", {}, "system language de_DE"},
      {"", "POSIX", {}, {}, std::nullopt},
      {"", " . ", {}, "fr_FR", "system language fr_FR"},
      {"", {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Vars vars = {c.lc_all, std::nullopt, c.lang, c.language};
    EXPECT_EQ(locale_line(c.zone, vars), c.line) << c.zone;
  }
}

}  // namespace
}  // namespace kivo
