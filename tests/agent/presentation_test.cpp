/*
 * Checks the text helpers behind what an agent shows its user: labels for tool names, answers
 * split from their suggested follow-ups, shortened tool results, and subtask text brought to one
 * normal form. Tests call a helper with literal input and compare the whole output, so they share
 * no state and can run in any order.
 */
#include "agent/presentation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(ToolActivityLabel, KnownNamesExactlyAndWorkingOtherwise) {
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"list_dir", "Reading a folder"},        {"read_file", "Reading a file"},
      {"write_file", "Writing a file"},        {"create_dir", "Creating a folder"},
      {"move_path", "Moving files"},           {"copy_path", "Copying files"},
      {"delete_path", "Deleting files"},       {"search_files", "Searching files"},
      {"file_info", "Checking a file"},        {"run_shell", "Running a command"},
      {"open_app", "Opening an app"},          {"open_path", "Opening a file"},
      {"save_memory", "Saving a memory"},      {"load_skill", "Reading a skill"},
      {"control_browser", "Browsing the web"}, {"control_desktop", "Controlling the screen"},
  };
  for (const auto& [name, label] : labels)
    EXPECT_EQ(tool_activity_label(name), label) << name;
  // The lookup takes a name only as it stands. Another case, a trailing space or a dropped
  // underscore counts as unknown and gives the default label, not the nearest match.
  for (const char* name : {"Read_File", "read_file ", "", "readfile", "unknown"})
    EXPECT_EQ(tool_activity_label(name), "Working") << '"' << name << '"';
}

struct FollowupCase {
  std::string name;
  std::string answer;
  std::string text;
  std::vector<std::string> followups;
};

TEST(SplitFollowups, TakesTheLastBlockApart) {
  // The byte escapes are UTF-8: E2 80 A2 is the bullet character; E3 80 80, C2 A0 and E2 80 83 are
  // the ideographic, no-break and em spaces. Without an opening tag the answer must come back
  // untouched; once a block is taken out, the remaining text is trimmed. Lines that are empty
  // after their bullets are stripped use up none of the three places, so "Fourth" is dropped as
  // the fourth real entry.
  const std::vector<FollowupCase> cases = {
      {"no block: unchanged and untrimmed", "  Done.\n", "  Done.\n", {}},
      {"closing tag alone: unchanged", "Done.</followups> ", "Done.</followups> ", {}},
      {"mixed bullets, first three kept",
       "Renamed 12 photos.\n\n<followups>\n- Rename them by date\n* Sort into folders\n\xE2\x80\xA2 Make a "
       "backup\n- Delete duplicates\n</followups>\n",
       "Renamed 12 photos.",
       {"Rename them by date", "Sort into folders", "Make a backup"}},
      {"blank and bullet-only lines do not count",
       "Ok<followups>\n\n  -  \n\xE2\x80\xA2\n -*\xE2\x80\xA2 Open the folder\n\t\n**Share it\n1. Numbered "
       "stays\nFourth\n"
       "</followups>",
       "Ok",
       {"Open the folder", "Share it", "1. Numbered stays"}},
      {"two blocks: only the last is taken",
       "A <followups>\nx\n</followups> B\n<followups>\ny\n</followups>",
       "A <followups>\nx\n</followups> B",
       {"y"}},
      {"unclosed block runs to the end", "  Answer\n<followups>\n- one\n- two", "Answer", {"one", "two"}},
      {"tail after the closing tag is joined directly",
       "Before<followups>\n- a\n</followups>after  ",
       "Beforeafter",
       {"a"}},
      {"empty block", "Answer <followups></followups>", "Answer", {}},
      {"unicode white space trimmed",
       "\xE3\x80\x80Hi\xC2\xA0<followups>\n\xE2\x80\x83- go\n</followups>",
       "Hi",
       {"go"}},
  };
  for (const auto& c : cases) {
    const auto split = split_followups(c.answer);
    EXPECT_EQ(split.text, c.text) << c.name;
    EXPECT_EQ(split.followups, c.followups) << c.name;
  }
}

TEST(ToolResultSummary, CompactJsonCutAtACharacterBoundary) {
  // Keys come out sorted, "a" before "b", although the object is built the other way round.
  EXPECT_EQ(tool_result_summary(Json{{"b", 1}, {"a", Json::array({true, nullptr})}}),
            R"({"a":[true,null],"b":1})");
  EXPECT_EQ(tool_result_summary(Json("é\"")), "\"é\\\"\"");
  EXPECT_EQ(tool_result_summary(Json{{"error", "cancelled by user"}}), R"({"error":"cancelled by user"})");

  // A string value's JSON text is its bytes plus two quotation marks.
  const auto of_size = [](std::size_t bytes) { return Json(std::string(bytes - 2, 'x')); };
  EXPECT_EQ(tool_result_summary(of_size(240)).size(), 240u);
  // One byte over the limit: the opening quote and 239 letters fill the 240 bytes, then the
  // three-byte ellipsis follows. The closing quote is lost, so a shortened summary no longer
  // parses as JSON.
  const std::string cut = tool_result_summary(of_size(241));
  EXPECT_EQ(cut, "\"" + std::string(239, 'x') + "\xE2\x80\xA6");

  // Byte 240 inside a three-byte character: the cut moves back to that character's first byte.
  const std::string text = std::string(237, 'x') + "\xE2\x82\xAC" + "yy";  // '"' + 237 + 3 bytes
  // The euro sign takes bytes 238 to 240 of a 244-byte text. A cut at 240 would keep two of its
  // three bytes, so 238 bytes stay and the ellipsis brings the result to 241.
  const std::string summary = tool_result_summary(Json(text));
  EXPECT_EQ(summary, "\"" + std::string(237, 'x') + "\xE2\x80\xA6");
  EXPECT_LE(tool_result_summary(Json(std::string(1000, 'z'))).size(), 243u);
}

TEST(NormalizeSubtask, LowerCasesAndCollapsesWhiteSpace) {
  EXPECT_EQ(normalize_subtask("  Search   GOOGLE\tfor\n\nthe Rate \r\n"), "search google for the rate");
  // Lower-casing İ yields two code points, a plain i and the combining dot above (CC 87), so the
  // mapping must handle more than ASCII and may lengthen the text.
  EXPECT_EQ(normalize_subtask("ÄRGER İ"), "ärger i\xCC\x87");
  EXPECT_EQ(normalize_subtask("Book, a flight!"), "book, a flight!");
  EXPECT_EQ(normalize_subtask(""), "");
  EXPECT_EQ(normalize_subtask(" \t\n "), "");
}

}  // namespace
}  // namespace kivo
