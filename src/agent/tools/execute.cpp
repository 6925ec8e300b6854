#include "agent/tools/execute.h"

#include "agent/tools/file_tools.h"
#include "agent/tools/tool_args.h"

namespace kivo {
namespace {

// The shell runner is not part of this build yet; its arguments are checked as it will check them.
Result<Json> run_shell(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY_STATUS(required_str_arg(args, "command"));
  KIVO_TRY_STATUS(shell_working_dir(args, roots));
  return Error("run_shell is not available yet");
}

}  // namespace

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
  return make_error("unknown tool: {}", name);
}

Result<Json> execute_tool_blocking(std::string name, Json args, AllowedRoots roots,
                                   std::uint64_t max_read_bytes) {
  return execute_tool(name, args, roots, max_read_bytes);
}

}  // namespace kivo
