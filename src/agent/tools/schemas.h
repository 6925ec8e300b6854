// The function-tool schemas of the ten file and shell tools, as sent to the chat model.
#pragma once

#include "shell/json.h"

namespace kivo {

// A fresh array of the ten schemas, in the order list_dir, read_file, write_file, create_dir, move_path,
// copy_path, delete_path, search_files, file_info, run_shell.
Json fs_tool_schemas();

}  // namespace kivo
