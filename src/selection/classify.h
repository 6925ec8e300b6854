// The classification of a typed instruction: an edit of the selection, a question about it, or a task for
// the agent. The chat model decides; any failure counts as a question.
#pragma once

#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace kivo {

class App;

enum class TextIntent { edit, ask, task };

std::string_view text_intent_name(TextIntent intent);

// The intent a classification answer names: its first four characters after trimming and lower-casing,
// "task" or "edit"; anything else is ask.
TextIntent intent_from_answer(std::string_view answer);

// Asks the chat model (not streamed, reasoning effort "low") whether `instruction` on `text` is an edit, a
// question or a task. Never fails: no sign-in, no connection, an error status or an unreadable reply give
// ask.
Task<TextIntent> classify_instruction(const App& app, std::string text, std::string instruction);

}  // namespace kivo
