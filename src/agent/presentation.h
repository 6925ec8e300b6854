// Small pure helpers through which the agent loop presents what happens in a run: the label of a tool
// call, the follow-up suggestions of a final answer, the one-line summary of a tool result, and the key
// under which a run counts its browser subtasks. None keeps state, takes a lock or fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace kivo {

// The most follow-up suggestions taken from one answer.
inline constexpr std::size_t kMaxFollowups = 3;
// Tool result summaries longer than this many bytes are cut (at a character boundary) and end with "…".
inline constexpr std::size_t kToolResultSummaryMaxBytes = 240;

// The fixed plain-words label of a tool ("Reading a file", ...); "Working" for any other name, compared
// exactly (case and spaces count).
std::string_view tool_activity_label(std::string_view tool_name);

struct SplitAnswer {
  std::string text;
  std::vector<std::string> followups;
};

// Takes the last "<followups>" block (up to the first "</followups>" after it, or to the end) out of the
// model's answer: the text before and after the block, joined and trimmed, and the block's first
// kMaxFollowups non-empty lines without their leading "-", "*" and "•" bullets. An answer without the
// opening tag comes back unchanged (untrimmed) with no follow-ups.
SplitAnswer split_followups(std::string_view answer);

// The value as compact JSON text (invalid UTF-8 shown as U+FFFD), with keys in ascending order.
std::string compact_json(const Json& value);

// compact_json of the value, cut to at most kToolResultSummaryMaxBytes bytes at a character boundary and
// followed by "…" when it was longer.
std::string tool_result_summary(const Json& value);

// The key under which a run counts its browser subtasks: the text lower-cased (full Unicode mapping),
// split at runs of white space and joined with single spaces.
std::string normalize_subtask(std::string_view subtask);

}  // namespace kivo
