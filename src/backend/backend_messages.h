// A message list as it is stored on the backend: every embedded image replaced by "[image omitted]".
#pragma once

#include "util/json.h"

namespace kivo {

inline constexpr std::string_view kImageOmitted = "[image omitted]";

// A copy of `value` with images replaced: strings that begin with "data:image/", image_url parts (which
// become text parts) and string members named "image" or "image_url". `value` is left as it was.
Json to_backend_messages(const Json& value);

}  // namespace kivo
