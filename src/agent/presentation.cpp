/*
 * Turns tool names, tool results and model answers into the text a run shows, and subtask texts
 * into comparable keys. An answer is first cut at its tags, then its block is cleaned line by
 * line. A tool result is serialised whole before it is shortened.
 */
#include "agent/presentation.h"

#include <array>
#include <utility>

#include "util/utf8.h"

namespace kivo {

namespace {

// The size is written out: with fewer entries than 16, the empty pairs left over would match an
// empty tool name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kActivityLabels{{
    {"list_dir", "Reading a folder"},
    {"read_file", "Reading a file"},
    {"write_file", "Writing a file"},
    {"create_dir", "Creating a folder"},
    {"move_path", "Moving files"},
    {"copy_path", "Copying files"},
    {"delete_path", "Deleting files"},
    {"search_files", "Searching files"},
    {"file_info", "Checking a file"},
    {"run_shell", "Running a command"},
    {"open_app", "Opening an app"},
    {"open_path", "Opening a file"},
    {"save_memory", "Saving a memory"},
    {"load_skill", "Reading a skill"},
    {"control_browser", "Browsing the web"},
    {"control_desktop", "Controlling the screen"},
}};

constexpr std::string_view kOpenTag = "<followups>";
constexpr std::string_view kCloseTag = "</followups>";

// A follow-up line without white space around it and without its leading bullets ("-", "*", "•").
std::string_view followup_line(std::string_view line) {
  constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022
  line = unicode_trim(line);
  // Strips only bullets that touch: "-* Next" gives "Next", but "- - Next" gives "- Next", because
  // the space after the first dash ends the loop.
  for (;;) {
    if (line.starts_with('-') || line.starts_with('*'))
      line.remove_prefix(1);
    else if (line.starts_with(kBullet))
      line.remove_prefix(kBullet.size());
    else
      break;
  }
  return unicode_trim(line);
}

}  // namespace

std::string_view tool_activity_label(std::string_view tool_name) {
  for (const auto& [name, label] : kActivityLabels)
    if (name == tool_name) return label;
  return "Working";
}

SplitAnswer split_followups(std::string_view answer) {
  const auto open = answer.rfind(kOpenTag);
  if (open == std::string_view::npos) return {std::string(answer), {}};

  const auto block_start = open + kOpenTag.size();
  std::string_view block = answer.substr(block_start);
  std::string_view tail;
  if (const auto close = block.find(kCloseTag); close != std::string_view::npos) {
    tail = block.substr(close + kCloseTag.size());
    block = block.substr(0, close);
  }

  SplitAnswer split;
  // Blank and bullet-only lines don't use up the limit, since only stored lines are counted.
  while (split.followups.size() < kMaxFollowups && !block.empty()) {
    const auto end = block.find('\n');
    const auto line = followup_line(block.substr(0, end));
    if (!line.empty()) split.followups.emplace_back(line);
    // The last line has no newline; stopping here also keeps npos + 1 from wrapping to 0, which
    // would repeat the line for ever.
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }

  std::string text(answer.substr(0, open));
  text.append(tail);
  split.text = std::string(unicode_trim(text));
  return split;
}

std::string compact_json(const Json& value) {
  // With the default error handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string tool_result_summary(const Json& value) {
  std::string text = compact_json(value);
  if (text.size() <= kToolResultSummaryMaxBytes) return text;
  // The limit excludes the three-byte ellipsis, so a summary can reach 243 bytes.
  std::string summary(utf8_truncate(text, kToolResultSummaryMaxBytes));
  summary += "\xE2\x80\xA6";  // U+2026
  return summary;
}

std::string normalize_subtask(std::string_view subtask) {
  return unicode_collapse_white_space(unicode_to_lower(subtask));
}

}  // namespace kivo
