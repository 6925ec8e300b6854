/*
 * Checks the list of tools offered to the model: the file tools come first, unchanged, and the
 * agent's own six follow. The first test fixes the order, the names and the parameter shapes, and
 * the second the descriptions. Both address the own tools by position from index 10, so a tool
 * added or moved ahead of them shifts the numbers in both tests.
 */
#include "agent/tool_schemas.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/presentation.h"
#include "agent/tools/schemas.h"

namespace kivo {
namespace {

TEST(AgentToolSchemas, FileToolsThenTheSixOwnToolsWithStringParameters) {
  const Json tools = agent_tool_schemas();
  const Json fs_tools = fs_tool_schemas();
  // Sixteen is ten file tools plus the six below. It must hold before any indexing, since the loop
  // over the own tools reads up to index 15.
  ASSERT_EQ(tools.size(), 16u);
  for (std::size_t i = 0; i < fs_tools.size(); ++i)
    EXPECT_EQ(tools[i], fs_tools[i]);

  struct Own {
    std::string name;
    std::vector<std::string> properties;
    std::vector<std::string> required;
  };
  // Properties are compared in the order in which the schema object yields its keys, and required
  // names in array order. Only start_url is optional.
  const std::vector<Own> own = {
      {"open_app", {"app"}, {"app"}},
      {"open_path", {"path"}, {"path"}},
      {"save_memory", {"content"}, {"content"}},
      {"load_skill", {"name"}, {"name"}},
      {"control_browser", {"start_url", "subtask"}, {"subtask"}},
      {"control_desktop", {"subtask"}, {"subtask"}},
  };
  for (std::size_t i = 0; i < own.size(); ++i) {
    const Json& tool = tools[10 + i];
    EXPECT_EQ(tool["type"], "function");
    const Json& function = tool["function"];
    EXPECT_EQ(function["name"], own[i].name);
    EXPECT_FALSE(function["description"].get<std::string>().empty());
    const Json& parameters = function["parameters"];
    EXPECT_EQ(parameters["type"], "object");
    EXPECT_EQ(parameters["required"], Json(own[i].required)) << own[i].name;
    std::vector<std::string> names;
    for (const auto& [key, property] : parameters["properties"].items()) {
      names.push_back(key);
      // Exactly two entries, the type and a description, so a default or a list of allowed values
      // would fail here.
      EXPECT_EQ(property.size(), 2u);
      EXPECT_EQ(property["type"], "string") << own[i].name << "." << key;
    }
    EXPECT_EQ(names, own[i].properties);
  }
  // Every tool offered has a label of its own, so the names agree with what the loop shows and dispatches.
  for (const Json& tool : tools)
    EXPECT_NE(tool_activity_label(tool["function"]["name"].get<std::string>()), "Working");
}

TEST(AgentToolSchemas, FixedTexts) {
  const Json tools = agent_tool_schemas();
  const auto description = [&](std::size_t i) {
    return tools[i]["function"]["description"].get<std::string>();
  };
  // Reads from a constant object, where looking up a missing key does not create it, so the index
  // and the name must belong together.
  const auto parameter = [&](std::size_t i, const char* name) {
    return tools[i]["function"]["parameters"]["properties"][name]["description"].get<std::string>();
  };
  EXPECT_EQ(
      description(10),
      "Launch a desktop application BY NAME (e.g. \"firefox\", \"chrome\", \"code\"). Pass only the bare "
      "program name — never a path, arguments, or a shell command. To open a file or folder (e.g. a "
      "document you just created), use `open_path` instead, not this.");
  EXPECT_EQ(parameter(10, "app"), "Application name only, e.g. \"libreoffice\" — no arguments, no path");
  EXPECT_EQ(parameter(11, "path"), "Absolute path to an existing file or folder");
  EXPECT_EQ(parameter(12, "content"), "The fact to remember — one short sentence, max 1000 characters");
  // The four names match the skills listed in the system prompt; a new skill changes both places.
  EXPECT_EQ(parameter(13, "name"), "Skill name: \"docx\", \"docx-live\", \"xlsx\", or \"xlsx-live\"");
  EXPECT_EQ(parameter(14, "start_url"), "Optional URL to open first before starting the task");
  EXPECT_TRUE(description(13).starts_with("Load concise, authoritative instructions"));
  EXPECT_NE(description(14).find("PREFERRED"), std::string::npos);
  EXPECT_NE(description(15).find("`run_shell` or `open_app`"), std::string::npos);
}

}  // namespace
}  // namespace kivo
