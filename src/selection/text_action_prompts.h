// The texts of the text actions: the three system prompts, the preset instructions and the user-message
// templates of the edit form, the ask form, the classification and the follow-up context. Every text the
// user gave is inserted as it is, never trimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// The system message of every edit-form request: the answer is pasted into the user's document.
extern const std::string_view kEditSystemPrompt;
// The system message of a question about the selection: the answer is only read.
extern const std::string_view kAskSystemPrompt;
// The system message of the classification of a typed instruction (edit, ask or task).
extern const std::string_view kClassifySystemPrompt;

inline constexpr std::string_view kCustomAction = "custom";
inline constexpr std::string_view kCustomNeedsInstruction = "custom action requires an instruction";

// Empty or only white space.
bool is_blank(std::string_view text);

// The complete edit-form user message for `action` ("improve", "grammar", "summarize", "translate",
// "explain", or "custom" with its instruction), over `text`; "translate" names `target_language`. Fails
// with "custom action requires an instruction" (custom without an instruction, or a blank one) or
// "unknown action: {action}".
Result<std::string> text_action_instruction(std::string_view action, std::string_view text,
                                            const std::optional<std::string>& instruction,
                                            std::string_view target_language);

// The ask-form user message: the question about `text`, or the instruction alone when `text` is blank.
std::string ask_mode_user_message(std::string_view instruction, std::string_view text);

// The user message of the classification ("(no text selected)" stands in for a blank text).
std::string classification_user_message(std::string_view text, std::string_view instruction);

// The user message that gives a follow-up the selection as context (answered by "Got it.").
std::string follow_up_context_message(std::string_view text);
inline constexpr std::string_view kFollowUpContextReply = "Got it.";

}  // namespace kivo
