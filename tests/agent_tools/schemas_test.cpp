/*
 * Compares the tool schemas given to the model with fixed tables and texts. The first test settles
 * the order of the tools, and the others rely on it by picking tools by index. Exact key counts
 * make an added field fail as surely as a missing one. The shell description is checked both for
 * explicitly passed PowerShell facts and for the shell of the host running the test.
 */
#include "agent/tools/schemas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/utf8.h"

namespace kivo {
namespace {

TEST(FsToolSchemas, TenToolsInOrderWithTheirParameters) {
  const Json tools = fs_tool_schemas();
  struct Expected {
    std::string name;
    std::vector<std::string> required;
    std::vector<std::string> optional;
  };
  const std::vector<Expected> expected = {
      {"list_dir", {"path"}, {}},
      {"read_file", {"path"}, {}},
      {"write_file", {"path", "content"}, {}},
      {"create_dir", {"path"}, {}},
      {"move_path", {"source", "destination"}, {}},
      {"copy_path", {"source", "destination"}, {}},
      {"delete_path", {"path"}, {"recursive"}},
      {"search_files", {"root", "query"}, {"max_results"}},
      {"file_info", {"path"}, {}},
      {"run_shell", {"command"}, {"cwd"}},
  };
  // A fatal check, because the loop below indexes both lists by the same position.
  ASSERT_EQ(tools.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& tool = tools[i];
    const Expected& e = expected[i];
    EXPECT_EQ(tool["type"], "function");
    EXPECT_EQ(tool.size(), 2u);
    const Json& function = tool["function"];
    EXPECT_EQ(function["name"], e.name);
    EXPECT_EQ(function.size(), 3u) << e.name;
    const Json& parameters = function["parameters"];
    EXPECT_EQ(parameters.size(), 3u) << e.name;
    EXPECT_EQ(parameters["type"], "object");
    // Compared as arrays, so the order of the required names matters as well as their presence.
    EXPECT_EQ(parameters["required"], Json(e.required)) << e.name;
    // Optional parameters appear among the properties but not in the required list. For
    // delete_path that means one required name and two properties.
    EXPECT_EQ(parameters["properties"].size(), e.required.size() + e.optional.size()) << e.name;
    for (const auto& [key, property] : parameters["properties"].items()) {
      EXPECT_EQ(property.size(), 2u) << e.name << "." << key;
      const std::string type = property["type"];
      // The type follows from the parameter's name: "recursive" is a boolean, "max_results" an
      // integer, and the rest are strings. A new parameter of another type needs a branch here.
      const std::string want = key == "recursive" ? "boolean" : key == "max_results" ? "integer" : "string";
      EXPECT_EQ(type, want) << e.name << "." << key;
      EXPECT_FALSE(property["description"].get<std::string>().empty());
    }
  }
}

TEST(FsToolSchemas, DescriptionsAreExact) {
  const Json tools = fs_tool_schemas();
  // Indexes 2, 6 and 9 are write_file, delete_path and run_shell in the order fixed above, so
  // reordering the tools means changing them here too.
  EXPECT_EQ(tools[2]["function"]["description"],
            "Write content to a file, creating parent directories if needed. Overwriting an existing file "
            "requires user approval.");
  EXPECT_EQ(tools[6]["function"]["parameters"]["properties"]["recursive"]["description"],
            "Required true to delete a non-empty directory");
  EXPECT_EQ(tools[9]["function"]["parameters"]["properties"]["cwd"]["description"],
            "Optional absolute working directory inside the allowed roots; defaults to the first root");
}

TEST(FsToolSchemas, RunShellNamesTheShellThatRunsTheCommands) {
  // Passing the facts in lets the PowerShell wording be tested on a host that has no PowerShell.
  const std::string windows = run_shell_description(kPowerShellFacts);
  EXPECT_EQ(
      windows,
      "Run a PowerShell command and return its stdout, stderr, and exit code. This is the efficient path "
      "for BULK file work — move/rename/delete/copy groups of files with globs in a single call (e.g. "
      "Move-Item *.jpg pics/) instead of many individual tool calls. Every command requires user approval "
      "and runs with its working directory inside the allowed roots, but the command body itself is NOT "
      "path-sandboxed — it can touch anything the user can, so scope each command to specific paths and "
      "avoid broad destructive globs.");
  // Counts characters, not bytes: each of the two long dashes is one character but three bytes in
  // UTF-8, so the same text takes 520 bytes.
  EXPECT_EQ(utf8_scalar_count(windows), 516u);

  const std::string here = fs_tool_schemas()[9]["function"]["description"];
  // Ties the published schema to the host's shell; the checks after it expect that host to be a
  // POSIX one.
  EXPECT_EQ(here, run_shell_description(host_shell_facts()));
  EXPECT_TRUE(
      here.starts_with("Run a POSIX shell (/bin/sh) command and return its stdout, stderr, and exit code."));
  EXPECT_NE(here.find("(e.g. mv *.jpg pics/)"), std::string::npos);
  EXPECT_EQ(here.find("PowerShell"), std::string::npos);
}

}  // namespace
}  // namespace kivo
