// The function-tool schemas of the ten file and shell tools, as sent to the chat model.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/json.h"

namespace kivo {

// One parameter of a function tool: a name, a JSON type, whether it is required, and what the model is told.
struct ToolParam {
  std::string_view name;
  std::string_view type;
  bool required;
  std::string_view description;
};

// {"type": "function", "function": {"name", "description", "parameters": {"type": "object", "properties",
// "required"}}}, each property holding exactly its "type" and "description".
Json function_tool_schema(std::string_view name, std::string_view description,
                          std::initializer_list<ToolParam> params);

// A fresh array of the ten schemas, in the order list_dir, read_file, write_file, create_dir, move_path,
// copy_path, delete_path, search_files, file_info, run_shell.
Json fs_tool_schemas();

// The run_shell description, naming the shell that runs the commands and giving one of its commands as
// the example (fs_tool_schemas uses this build's shell).
std::string run_shell_description(const ShellFacts& shell);

}  // namespace kivo
