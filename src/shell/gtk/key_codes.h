// Physical key codes (W3C `KeyboardEvent.code`, "KeyR", "Space", "F5") to X11 keysyms of a US layout.
#pragma once

#include <optional>
#include <string_view>

namespace kivo {

// The keysym of the key that `code` names, or nothing for a code this shell does not know.
std::optional<unsigned long> keysym_for_code(std::string_view code);

}  // namespace kivo
