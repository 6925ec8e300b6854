// A global shortcut: modifiers and one key, named by its physical key code (W3C `KeyboardEvent.code`,
// e.g. "Space", "KeyR", "Digit1", "F5").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kivo {

enum ShortcutModifier : std::uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string code;
  bool operator==(const Shortcut&) const = default;
};

// Parses a shortcut text: modifiers ("ctrl", "alt", "shift", "super", in any case and order) and one key
// last, joined by "+", blanks around each part ignored. The key is a W3C key code in any case ("KeyK",
// "Digit1", "Space", "F5", "ArrowUp") or a short name ("k", "1", "space", "up", "esc", "`"). So both the
// settings' defaults ("ctrl+alt+space") and recorded texts ("Ctrl+Alt+KeyK") parse.
Result<Shortcut> parse_shortcut(std::string_view text);

// Every key code parse_shortcut can give (what a shell must be able to register).
std::vector<std::string> shortcut_key_codes();

}  // namespace kivo
