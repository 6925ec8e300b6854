// PNG files decoded for checks: libpng's simplified reader.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace kivo::testing {

// The file's pixels as 8-bit RGBA; an empty picture when it is not a PNG file.
CapturedImage decode_png(std::string_view bytes);

}  // namespace kivo::testing
