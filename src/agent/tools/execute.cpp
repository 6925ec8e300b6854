/*
 * Picks the tool by comparing the name with fixed strings, hands over the arguments unread, and
 * returns the tool's result or error unchanged. Checking the arguments and keeping paths inside
 * the roots is therefore left to the tools.
 */
#include "agent/tools/execute.h"

#include "agent/tools/file_tools.h"
#include "agent/tools/shell.h"

namespace kivo {

Result<Json> execute_tool(std::string_view name, const Json& args, const AllowedRoots& roots,
                          std::uint64_t max_read_bytes) {
  if (name == "list_dir") return list_dir(args, roots);
  if (name == "read_file") return read_file(args, roots, max_read_bytes);
  if (name == "write_file") return write_file(args, roots);
  if (name == "create_dir") return create_dir(args, roots);
  if (name == "move_path") return move_path(args, roots);
  if (name == "copy_path") return copy_path(args, roots);
  if (name == "delete_path") return delete_path(args, roots);
  if (name == "search_files") return search_files(args, roots);
  if (name == "file_info") return file_info(args, roots);
  if (name == "run_shell") return run_shell(args, roots);
  // Names are compared exactly, letter case included, so "Read_File" ends here just as an empty
  // name does.
  return make_error("unknown tool: {}", name);
}

Result<Json> execute_tool_blocking(std::string name, Json args, AllowedRoots roots,
                                   std::uint64_t max_read_bytes) {
  return execute_tool(name, args, roots, max_read_bytes);
}

}  // namespace kivo
