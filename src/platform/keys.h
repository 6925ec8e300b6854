// Keys of synthesized keyboard input and the names a key combination is written with ("ctrl+shift+t").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace kivo {

enum class NamedKey {
  alt,
  control,
  shift,
  meta,  // the Windows / Super key
  enter,
  escape,
  tab,
  space,
  backspace,
  del,
  insert,
  home,
  end,
  page_up,
  page_down,
  up,
  down,
  left,
  right,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

// A named key, or the key that gives one Unicode character.
using Key = std::variant<NamedKey, char32_t>;

enum class KeyAction { press, release, click };

enum class MouseButton { left, right };

inline constexpr std::string_view kEmptyKeyCombo = "empty key combo";

// The key a name stands for: the names of the table ("ctrl", "control", "alt", "shift", "win", "cmd",
// "meta", "super", "enter", "return", "esc", "escape", "tab", "space", "backspace", "del", "delete", "up",
// "down", "left", "right", "home", "end", "pgup", "pageup", "pgdn", "pagedown", "f1" to "f12"), compared
// after full Unicode lower-casing; otherwise the character key of a name that is exactly one character
// once lower-cased ("A" gives the key of "a"); otherwise none. Insert has no name.
std::optional<Key> key_from_name(std::string_view name);

// The pieces of a combination: split on "+", each trimmed of Unicode white space, empty ones dropped.
std::vector<std::string> split_key_combo(std::string_view combo);

// The keys of the pieces, in order. Error: "unknown key '{piece}'" for the first piece that names none.
Result<std::vector<Key>> parse_key_combo(const std::vector<std::string>& pieces);

// split_key_combo and parse_key_combo together. Errors: "empty key combo", "unknown key '{piece}'".
Result<std::vector<Key>> keys_of_combo(std::string_view combo);

// A key as tests and diagnostics show it: "Control", "F5", "Page Up", or the character itself.
std::string key_label(const Key& key);

}  // namespace kivo
