// The first JSON object in a model reply: from the first "{" to its matching "}", counting nested braces
// outside double-quoted strings (where a backslash escapes the next character), parsed as JSON.
#pragma once

#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace kivo {

// Fails with "no JSON object in model reply", "unterminated JSON object in model reply" or "model reply is
// not valid JSON" (the parser's error as cause).
Result<Json> extract_json(std::string_view text);

}  // namespace kivo
