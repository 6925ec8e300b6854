// Reading a tool call's arguments: the parsed JSON value the model sent (anything but an object reads as
// an empty object).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tools/sandbox.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// The string under `key` (an empty string counts), else "missing required argument '{key}'".
Result<std::string> required_str_arg(const Json& args, std::string_view key);

// The string under `key`, or nothing when it is absent, null or not a string.
const std::string* optional_str_arg(const Json& args, std::string_view key);

// The string under `key`; absent or not a string counts as the empty text.
std::string str_arg_or_empty(const Json& args, std::string_view key);

// The working folder of a shell command: a non-empty "cwd" resolved inside the roots, otherwise the first
// allowed root exactly as the run holds it (not resolved; refused only when it lies in kivo's own
// folders); "no allowed roots configured" without roots.
Result<std::filesystem::path> shell_working_dir(const Json& args, const AllowedRoots& roots);

}  // namespace kivo
