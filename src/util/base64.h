// Base64 of the standard alphabet with "=" padding, decoded strictly: every symbol from the alphabet,
// padding only at the end and only as much as the length needs, unused bits of the last symbol zero.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// The bytes `text` encodes. Errors: "Invalid symbol {byte value}, offset {n}.", "Invalid last symbol
// {byte value}, offset {n}." (bits left over that a canonical encoder leaves zero), "Invalid padding",
// "Invalid input length".
Result<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace kivo
