/*
 * Reads tool arguments, with optional_str_arg as the one lookup the string readers and
 * shell_working_dir share, so a value of the wrong type counts as absent for all of them.
 */
#include "agent/tools/tool_args.h"

#include <fmt/format.h>

namespace kivo {

const std::string* optional_str_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  // Points into `args`, so the pointer is good only while that JSON value lives unchanged.
  return it->get_ptr<const std::string*>();
}

std::string str_arg_or_empty(const Json& args, std::string_view key) {
  const std::string* value = optional_str_arg(args, key);
  return value != nullptr ? *value : std::string();
}

Result<std::string> required_str_arg(const Json& args, std::string_view key) {
  // Tests the pointer, not the text: "" is returned as a value.
  if (const std::string* value = optional_str_arg(args, key)) return *value;
  return make_error("missing required argument '{}'", key);
}

Result<std::filesystem::path> shell_working_dir(const Json& args, const AllowedRoots& roots) {
  if (const std::string* cwd = optional_str_arg(args, "cwd"); cwd != nullptr && !cwd->empty()) {
    return ensure_in_allowed_roots(*cwd, roots);
  }
  if (roots.empty()) return Error("no allowed roots configured");
  if (roots.front().is_absolute()) KIVO_TRY_STATUS(refuse_own_folders(roots.front()));
  return roots.front();
}

}  // namespace kivo
