/*
 * Sends the text and instruction to the chat model and reads the intent from how its reply begins.
 */
#include "selection/classify.h"

#include "llm/model_calls.h"
#include "selection/text_action_prompts.h"
#include "util/utf8.h"

namespace kivo {

std::string_view text_intent_name(TextIntent intent) {
  switch (intent) {
    case TextIntent::edit:
      return "edit";
    case TextIntent::ask:
      return "ask";
    case TextIntent::task:
      return "task";
  }
  // Reached only by a value outside the enum, as the switch returns for each enumerator.
  return "ask";
}

TextIntent intent_from_answer(std::string_view answer) {
  const std::string lowered = unicode_to_lower(unicode_trim(answer));
  // Only the beginning counts: " Edit: shorter" gives edit, while "an edit" gives ask.
  if (lowered.starts_with("task")) return TextIntent::task;
  if (lowered.starts_with("edit")) return TextIntent::edit;
  return TextIntent::ask;
}

Task<TextIntent> classify_instruction(const App& app, std::string text, std::string instruction) {
  Json messages = Json::array({
      Json{{"role", "system"}, {"content", kClassifySystemPrompt}},
      Json{{"role", "user"}, {"content", classification_user_message(text, instruction)}},
  });
  const auto answer = co_await chat_completion(app, std::move(messages), "low");
  // A failed call and an unrecognised reply both end as ask.
  co_return answer ? intent_from_answer(*answer) : TextIntent::ask;
}

}  // namespace kivo
