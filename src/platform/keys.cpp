/*
 * Turns a written key combination such as "Ctrl+C" into keys, and a key back into a label for
 * display. The text is split at plus signs, each piece is looked up as a key name or taken as a
 * single character, and the first piece that is neither ends the parse with an error. Keys keep
 * the order in which they were written. Nothing here holds state or touches the input system.
 */
#include "platform/keys.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "util/utf8.h"

namespace kivo {
namespace {

struct KeyName {
  std::string_view name;
  NamedKey key;
};

// Names must be lower case, because the lookup lowers its input before comparing. Several
// spellings may share a key. The array size has to follow the number of entries: a larger one
// would leave entries with an empty name.
constexpr std::array<KeyName, 39> kKeyNames{{
    {"ctrl", NamedKey::control},   {"control", NamedKey::control}, {"alt", NamedKey::alt},
    {"shift", NamedKey::shift},    {"win", NamedKey::meta},        {"cmd", NamedKey::meta},
    {"meta", NamedKey::meta},      {"super", NamedKey::meta},      {"enter", NamedKey::enter},
    {"return", NamedKey::enter},   {"esc", NamedKey::escape},      {"escape", NamedKey::escape},
    {"tab", NamedKey::tab},        {"space", NamedKey::space},     {"backspace", NamedKey::backspace},
    {"del", NamedKey::del},        {"delete", NamedKey::del},      {"up", NamedKey::up},
    {"down", NamedKey::down},      {"left", NamedKey::left},       {"right", NamedKey::right},
    {"home", NamedKey::home},      {"end", NamedKey::end},         {"pgup", NamedKey::page_up},
    {"pageup", NamedKey::page_up}, {"pgdn", NamedKey::page_down},  {"pagedown", NamedKey::page_down},
    {"f1", NamedKey::f1},          {"f2", NamedKey::f2},           {"f3", NamedKey::f3},
    {"f4", NamedKey::f4},          {"f5", NamedKey::f5},           {"f6", NamedKey::f6},
    {"f7", NamedKey::f7},          {"f8", NamedKey::f8},           {"f9", NamedKey::f9},
    {"f10", NamedKey::f10},        {"f11", NamedKey::f11},         {"f12", NamedKey::f12},
}};

std::string_view named_key_label(NamedKey key) {
  switch (key) {
    case NamedKey::alt:
      return "Alt";
    case NamedKey::control:
      return "Control";
    case NamedKey::shift:
      return "Shift";
    case NamedKey::meta:
      return "Meta";
    case NamedKey::enter:
      return "Enter";
    case NamedKey::escape:
      return "Escape";
    case NamedKey::tab:
      return "Tab";
    case NamedKey::space:
      return "Space";
    case NamedKey::backspace:
      return "Backspace";
    case NamedKey::del:
      return "Delete";
    case NamedKey::insert:
      return "Insert";
    case NamedKey::home:
      return "Home";
    case NamedKey::end:
      return "End";
    case NamedKey::page_up:
      return "Page Up";
    case NamedKey::page_down:
      return "Page Down";
    case NamedKey::up:
      return "Up";
    case NamedKey::down:
      return "Down";
    case NamedKey::left:
      return "Left";
    case NamedKey::right:
      return "Right";
    case NamedKey::f1:
      return "F1";
    case NamedKey::f2:
      return "F2";
    case NamedKey::f3:
      return "F3";
    case NamedKey::f4:
      return "F4";
    case NamedKey::f5:
      return "F5";
    case NamedKey::f6:
      return "F6";
    case NamedKey::f7:
      return "F7";
    case NamedKey::f8:
      return "F8";
    case NamedKey::f9:
      return "F9";
    case NamedKey::f10:
      return "F10";
    case NamedKey::f11:
      return "F11";
    case NamedKey::f12:
      return "F12";
  }
  // Reached only for a value outside the enumerators above; without a default case, the compiler
  // can warn when a new key has no label.
  return "?";
}

}  // namespace

// "CTRL" and "ctrl" both give the control key, and "A" gives the character a, since case is
// dropped before either lookup.
std::optional<Key> key_from_name(std::string_view name) {
  const std::string lower = unicode_to_lower(name);
  for (const KeyName& entry : kKeyNames) {
    if (entry.name == lower) return Key{entry.key};
  }
  const std::u32string scalars = utf8_decode(lower);
  // Counting decoded scalars rather than bytes lets "é", two bytes in UTF-8, pass as one
  // character, while "ab" is no key.
  if (scalars.size() == 1) return Key{scalars[0]};
  return std::nullopt;
}

std::vector<std::string> split_key_combo(std::string_view combo) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // A start equal to the size is still a valid, empty piece; the step past the end then stops the
  // loop. Empty pieces are dropped, so " Ctrl + C " gives "Ctrl" and "C", and "ctrl++c" gives
  // "ctrl" and "c".
  while (start <= combo.size()) {
    std::size_t end = combo.find('+', start);
    if (end == std::string_view::npos) end = combo.size();
    const std::string_view piece = unicode_trim(combo.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

Result<std::vector<Key>> parse_key_combo(const std::vector<std::string>& pieces) {
  std::vector<Key> keys;
  keys.reserve(pieces.size());
  for (const std::string& piece : pieces) {
    auto key = key_from_name(piece);
    // The message quotes the piece as it was written, not in its lowered form.
    if (!key) return make_error("unknown key '{}'", piece);
    keys.push_back(*key);
  }
  return keys;
}

Result<std::vector<Key>> keys_of_combo(std::string_view combo) {
  const std::vector<std::string> pieces = split_key_combo(combo);
  // Checked here because parse_key_combo would accept an empty list and return no keys; "" and " +
  // " both end up in this case.
  if (pieces.empty()) return Error(std::string(kEmptyKeyCombo));
  return parse_key_combo(pieces);
}

std::string key_label(const Key& key) {
  // A named key gets its fixed label, while a character is encoded back to UTF-8 as it is stored,
  // so a key parsed from "A" is shown as "a".
  if (const auto* named = std::get_if<NamedKey>(&key)) return std::string(named_key_label(*named));
  std::string text;
  utf8_append(text, std::get<char32_t>(key));
  return text;
}

}  // namespace kivo
