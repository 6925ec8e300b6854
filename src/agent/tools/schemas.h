// The function-tool schemas of the ten file and shell tools, as sent to the chat model.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shell/json.h"

namespace kivo {

// A fresh array of the ten schemas, in the order list_dir, read_file, write_file, create_dir, move_path,
// copy_path, delete_path, search_files, file_info, run_shell.
Json fs_tool_schemas();

// The run_shell description, naming the shell that runs the commands and giving one of its commands as
// the example (fs_tool_schemas uses this build's shell).
std::string run_shell_description(const ShellFacts& shell);

}  // namespace kivo
