/*
 * Builds the JSON that tells the chat model which file and shell tools it can call and with what
 * arguments. fs_tool_schemas passes each tool's name, text and parameters through
 * function_tool_schema, so the entries share one shape, and run_shell_description composes the one
 * text that depends on the host. Nothing is kept between calls and no argument is checked here;
 * search_files and run_shell, for instance, read theirs by these same names, so a rename has to be
 * made on both sides.
 */
#include "agent/tools/schemas.h"

#include <fmt/format.h>

namespace kivo {
Json function_tool_schema(std::string_view name, std::string_view description,
                          std::initializer_list<ToolParam> params) {
  // Starting from an explicit object and array makes a tool without parameters come out with {}
  // and [] rather than null.
  Json properties = Json::object();
  Json required = Json::array();
  for (const ToolParam& param : params) {
    // Keyed by name: a repeated parameter would keep only its last entry here, yet could appear
    // twice in `required`.
    properties[std::string(param.name)] = Json{{"type", param.type}, {"description", param.description}};
    if (param.required) required.push_back(param.name);
  }
  // For delete_path, `properties` holds path and recursive while `required` is just ["path"].
  return Json{{"type", "function"},
              {"function",
               {{"name", name},
                {"description", description},
                {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}};
}

std::string run_shell_description(const ShellFacts& shell) {
  // The two {} take the shell's name and its example, in that order. A literal brace added to this
  // text must be doubled for fmt; braces inside the inserted example are left alone.
  return fmt::format(
      "Run a {} command and return its stdout, stderr, and exit code. This is the efficient path for BULK "
      "file "
      "work — move/rename/delete/copy groups of files with globs in a single call (e.g. {}) instead of many "
      "individual tool calls. Every command requires user approval and runs with its working directory "
      "inside "
      "the allowed roots, but the command body itself is NOT path-sandboxed — it can touch anything the user "
      "can, so scope each command to specific paths and avoid broad destructive globs.",
      shell.name, shell.bulk_example);
}

Json fs_tool_schemas() {
  Json tools = Json::array();
  tools.push_back(function_tool_schema("list_dir",
                                       "List the entries of a directory (name, type, size in bytes).",
                                       {{"path", "string", true, "Absolute directory path"}}));
  tools.push_back(function_tool_schema("read_file", "Read a UTF-8 text file. Large files are truncated.",
                                       {{"path", "string", true, "Absolute file path"}}));
  tools.push_back(function_tool_schema(
      "write_file",
      "Write content to a file, creating parent directories if needed. Overwriting an existing file requires "
      "user approval.",
      {{"path", "string", true, "Absolute file path"},
       {"content", "string", true, "Full file content to write"}}));
  tools.push_back(function_tool_schema("create_dir", "Create a directory (and missing parents).",
                                       {{"path", "string", true, "Absolute directory path"}}));
  tools.push_back(function_tool_schema(
      "move_path",
      "Move or rename a file or directory. Overwriting an existing destination requires user approval.",
      {{"source", "string", true, "Absolute source path"},
       {"destination", "string", true, "Absolute destination path"}}));
  tools.push_back(function_tool_schema(
      "copy_path", "Copy a file. Overwriting an existing destination requires user approval.",
      {{"source", "string", true, "Absolute source file path"},
       {"destination", "string", true, "Absolute destination file path"}}));
  tools.push_back(function_tool_schema(
      "delete_path", "Delete a file or directory. Always requires user approval.",
      {{"path", "string", true, "Absolute path to delete"},
       {"recursive", "boolean", false, "Required true to delete a non-empty directory"}}));
  // The default of 100 repeats kDefaultMaxResults in search_files.cpp, so the two must change
  // together. A request for 800 is lowered to 500 there.
  tools.push_back(function_tool_schema(
      "search_files", "Recursively find files/directories whose name contains a query (case-insensitive).",
      {{"root", "string", true, "Absolute directory to search under"},
       {"query", "string", true, "Substring to match against entry names"},
       {"max_results", "integer", false, "Cap on results, default 100"}}));
  tools.push_back(function_tool_schema("file_info",
                                       "Get metadata for a path: type, size, modified time (unix seconds).",
                                       {{"path", "string", true, "Absolute path"}}));
  // The composed description is a temporary that lives until this statement ends, long enough for
  // the string_view parameter; the schema keeps its own copy.
  tools.push_back(function_tool_schema(
      "run_shell", run_shell_description(host_shell_facts()),
      {{"command", "string", true, "The shell command line to execute"},
       {"cwd", "string", false,
        "Optional absolute working directory inside the allowed roots; defaults to the first root"}}));
  return tools;
}

}  // namespace kivo
