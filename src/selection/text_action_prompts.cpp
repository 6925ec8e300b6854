/*
 * Builds the chat text sent to the model for an action on selected text: fixed system prompts, and
 * functions that wrap the caller's text and instruction in a template. text_action_instruction
 * first settles one sentence, from a preset, the target language or the user's own words, then
 * joins it with the text and a closing reminder. The other builders serve questions,
 * classification and follow-ups. A blank selection gets its own wording, except in the follow-up
 * context, whose caller makes that check. No state is kept between calls.
 */
#include "selection/text_action_prompts.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "util/utf8.h"

namespace kivo {

// Sent with the presets as well as with custom edits. Rule 6 covers an instruction classified as
// an edit that still asks something: the reply goes into the document, so it has to be the bare
// answer.
const std::string_view kEditSystemPrompt =
    "You are a silent text-transformation engine built into a desktop text editor. You are not a chat "
    "assistant, and the user never sees a conversation with you. Your raw output is pasted straight into the "
    "user's document, replacing the text they selected or inserted at the cursor, so every character you "
    "produce becomes part of that document exactly as written.\n"
    "\n"
    "Hard rules:\n"
    "1. Output only the transformed or generated text, nothing else.\n"
    "2. Never add a greeting, preamble, confirmation or sign-off (no \"Sure!\", \"Certainly\", \"Here is the "
    "revised text:\", \"I hope this helps\", \"Let me know if you need anything else\").\n"
    "3. Never explain, summarize or comment on what you changed.\n"
    "4. Never wrap the output in quotes or code fences unless the input itself used them.\n"
    "5. Keep the input's formatting style (line breaks, lists, markdown) and its language unless the "
    "instruction says otherwise.\n"
    "6. If the instruction asks a question about the text, reply with only the answer, still without any "
    "framing.\n"
    "\n"
    "Follow the instruction exactly: your entire response is the new content of the document.";

// run_text_action_body picks this whenever a custom action's intent is not edit, which includes a
// task typed as a follow-up.
const std::string_view kAskSystemPrompt =
    "You are a concise assistant. The user selected some text in an app and asked a question about it (or "
    "asked you something with that text as context). Your answer is shown in a small popover for them to "
    "READ — it is not inserted into their document.\n\nRules:\n- Answer directly and briefly. Plain text.\n- "
    "No preamble, no \"Sure\", no restating the question, no sign-off.\n- If the selected text is the "
    "subject "
    "(a date, a snippet, a term), reason about it and give just the answer (e.g. the converted time, the "
    "meaning, the value).";

// The tie rule leans to ask because such an answer is merely displayed, while an edit is meant to
// overwrite the user's text. Task is kept narrow because it can end in a handoff with no answer
// streamed.
const std::string_view kClassifySystemPrompt =
    "You classify what a user wants when they trigger a desktop assistant and type an instruction, possibly "
    "with some text selected in the app they are using.\n"
    "\n"
    "Decide:\n"
    "1. `edit`: they want text rewritten, corrected, translated, reformatted, refactored, restructured or "
    "cleaned up, or new text composed to insert into their document. Examples: \"make this more formal\", "
    "\"fix the typos\", \"translate to Spanish\", \"turn this into a bullet list\", \"write a polite reply "
    "declining\".\n"
    "2. `ask`: they want a question answered, an explanation, a lookup or a conversion that they will read "
    "as "
    "an answer, not insert. Examples: \"what does this mean?\", \"is this correct?\", \"convert to Eastern "
    "time\", \"how many words is this?\".\n"
    "3. `task`: they want the assistant to do something on the computer: open or launch an app, run a "
    "command, install software, manage files, browse the web, play media or otherwise operate the machine. "
    "These need actions, not text. Examples: \"open the calculator\", \"save this to a file on my desktop\", "
    "\"search the web for flights to Oslo\", \"play some jazz\".\n"
    "\n"
    "Rules:\n"
    "- Reply with exactly one word: edit, ask or task.\n"
    "- When unsure between edit and ask, reply ask.\n"
    "- Reply task only when the instruction is clearly an action that operates the computer.\n"
    "- When text is selected and the instruction asks to change, transform, refactor, restructure, clean up "
    "or optimize that text, it is edit and never task, even when the verb sounds like a coding action (\"run "
    "a linter over this\", \"optimize this query\").\n"
    "- task is only for operating the machine (apps, files, shell, web, media), not for reshaping selected "
    "text.";

namespace {

// Stands after the quoted text, so the output rule is the last thing the model reads even when a
// long selection separates it from the system prompt.
constexpr std::string_view kRespondOnlyFooter =
    "\n\n---\nRespond with only the result — no greeting, confirmation, explanation, or sign-off. Your "
    "entire reply is inserted directly into the user's document as-is.";

// Matched by exact, case-sensitive name. "translate" and "custom" are absent because their
// sentence depends on an argument. An entry needs a non-empty sentence, since the lookup takes an
// empty result for an unknown action.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPresets = {{
    {"improve",
     "Rewrite the following text to improve clarity, flow, and tone while preserving its meaning."},
    {"grammar",
     "Fix grammar, spelling, and punctuation in the following text. Make minimal edits — do not rephrase "
     "beyond what corrections require."},
    {"summarize", "Summarize the following text concisely."},
    {"explain", "Explain the following text in simple, plain terms."},
}};

}  // namespace

bool is_blank(std::string_view text) {
  return unicode_trim(text).empty();
}

Result<std::string> text_action_instruction(std::string_view action, std::string_view text,
                                            const std::optional<std::string>& instruction,
                                            std::string_view target_language) {
  std::string chosen;
  if (action == "translate") {
    chosen = fmt::format("Translate the following text to {}.", target_language);
  } else if (action == kCustomAction) {
    // The missing case has to be tested before the dereference.
    if (!instruction || is_blank(*instruction)) return Error(std::string(kCustomNeedsInstruction));
    chosen = *instruction;
  } else {
    for (const auto& [name, preset] : kPresets) {
      if (name == action) chosen = preset;
    }
    if (chosen.empty()) return make_error("unknown action: {}", action);
  }
  // For "grammar" over "teh cat" this gives the preset sentence, a blank line, "TEXT:", then "teh
  // cat" on its own line. Braces in the text or instruction stay as typed, because fmt looks for
  // placeholders in the format string and not in its arguments.
  std::string message =
      is_blank(text)
          ? fmt::format(
                "{}\n\nThere is no existing text — write it from scratch based on the instruction above.",
                chosen)
          : fmt::format("{}\n\nTEXT:\n{}", chosen, text);
  message += kRespondOnlyFooter;
  return message;
}

std::string ask_mode_user_message(std::string_view instruction, std::string_view text) {
  if (is_blank(text)) return std::string(instruction);
  return fmt::format("Selected text:\n{}\n\nQuestion: {}\n\nAnswer concisely, no preamble.", text,
                     instruction);
}

std::string classification_user_message(std::string_view text, std::string_view instruction) {
  // The placeholder keeps the frame the same without a selection, so the instruction is not
  // mistaken for the selected text.
  return fmt::format("Selected text:\n{}\n\nInstruction: {}\n\nOne word — edit, ask, or task:",
                     is_blank(text) ? std::string_view("(no text selected)") : text, instruction);
}

// Has no wording for a blank text; run_text_action_body then leaves out both this message and its
// canned reply.
std::string follow_up_context_message(std::string_view text) {
  return fmt::format("Context — the user has this text selected in their app:\n\n{}", text);
}

}  // namespace kivo
