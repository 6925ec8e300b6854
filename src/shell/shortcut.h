// A global shortcut: modifiers and one key, named by its physical key code (W3C `KeyboardEvent.code`,
// e.g. "Space", "KeyR", "Digit1", "F5").
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace kivo
