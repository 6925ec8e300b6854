/*
 * Checks how written key names become keys, first one name at a time and then as combinations
 * joined by plus signs. A combination is split, its pieces are trimmed and empty ones skipped, and
 * each remaining piece is looked up as a single name. Trimming therefore belongs to the
 * combination, not to the name lookup.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

namespace kivo::testing {
namespace {

TEST(KeyNames, NamesGiveTheirKeysAfterLowerCasing) {
  struct Case {
    std::string name;
    std::optional<Key> key;
  };
  // "insert" gives no key although NamedKey::insert exists; the desktop operations press that key
  // without going through a name.
  const std::vector<Case> cases = {
      {"ENTER", NamedKey::enter},
      {"Return", NamedKey::enter},
      {"enter", NamedKey::enter},
      {"Ctrl", NamedKey::control},
      {"control", NamedKey::control},
      {"super", NamedKey::meta},
      {"Win", NamedKey::meta},
      {"cmd", NamedKey::meta},
      {"esc", NamedKey::escape},
      {"del", NamedKey::del},
      {"PgDn", NamedKey::page_down},
      {"pageup", NamedKey::page_up},
      {"F12", NamedKey::f12},
      {"f1", NamedKey::f1},
      {"A", U'a'},
      {"\xC3\x89", U'\u00E9'},
      {"+", U'+'},
      {"\xF0\x9F\x99\x82", U'\U0001F642'},
      {"F13", std::nullopt},
      {"insert", std::nullopt},
      {"ctrl ", std::nullopt},  // no trimming here
      {"", std::nullopt},
      {"ab", std::nullopt},
      // One character whose lower case is two: no single character key.
      {"\xC4\xB0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_from_name(c.name), c.key) << c.name;
}

TEST(KeyNames, CombosSplitTrimAndFailOnTheFirstUnknownPiece) {
  auto keys = keys_of_combo("ctrl+shift+t");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<Key>{NamedKey::control, NamedKey::shift, U't'}));

  keys = keys_of_combo("  ctrl +\tc ");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<Key>{NamedKey::control, U'c'}));

  // Splitting gives "ctrl" and two empty pieces, which are skipped, leaving one key.
  keys = keys_of_combo("ctrl++");  // the plus key cannot be named
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<Key>{NamedKey::control}));

  struct Failure {
    std::string combo;
    std::string message;
  };
  // A lone "+" leaves no piece, so it counts as empty. Unknown pieces are quoted trimmed but in
  // their original case, and "bar" is not reported because "Foo" fails first.
  const std::vector<Failure> failures = {
      {"", "empty key combo"},
      {"  \xE3\x80\x80 ", "empty key combo"},  // ideographic space
      {"+", "empty key combo"},
      {"ctrl+foo", "unknown key 'foo'"},
      {"ctrl + Foo + bar", "unknown key 'Foo'"},
      {"F13", "unknown key 'F13'"},
  };
  for (const auto& f : failures) {
    const auto result = keys_of_combo(f.combo);
    ASSERT_FALSE(result) << f.combo;
    EXPECT_EQ(result.error().message(), f.message) << f.combo;
  }
}

}  // namespace
}  // namespace kivo::testing
