// Text actions: one instruction run on the selected text by the chat model, its answer streamed to the
// popover over the call's channel as it arrives. Presets ("improve", "grammar", "summarize", "translate",
// "explain") are edits with a fixed instruction; a typed instruction ("custom") is first classified, and a
// task is handed back to the web UI for the agent instead of being answered; a follow-up (a typed
// instruction with history) is classified again and sent along with the earlier exchanges.
//
// Channel messages, in order: presets "delta"..., then "done" or "error"; a typed instruction "handoff"
// alone, or "mode", "delta"..., then "done" or "error". A stream that breaks off sends "error" and the call
// fails with the same text, never a partial answer reported as success. When the channel closes (the page
// that made the call went away), the action stops and its stream is cancelled.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/runtime.h"
#include "shell/ipc.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

class App;
class ConfigState;

// One message on the channel. Its JSON form is an object whose first key "type" names the variant,
// followed by the variant's fields.
struct TextActionEvent {
  struct Mode {  // "mode": a typed instruction was classified; replace: the answer is an edit of the text
    bool replace = false;
  };
  struct Handoff {  // "handoff": the instruction is a task for the agent; nothing follows
    std::string prompt;
    std::optional<std::string> attachment;  // the selected text, null when blank
  };
  struct Delta {  // "delta": the next piece of the answer, never empty
    std::string text;
  };
  struct Done {  // "done": the answer ended; all pieces joined
    std::string full;
  };
  struct Error {  // "error": the request or its stream failed; the call fails with the same message
    std::string message;
  };
  using Variant = std::variant<Mode, Handoff, Delta, Done, Error>;
  Variant value;
};

OrderedJson serialize_text_action_event(const TextActionEvent& event);

// The arguments of run_text_action.
struct TextActionRequest {
  std::string action;                      // a preset name or "custom"
  std::string text;                        // the selected text; may be empty
  std::optional<std::string> instruction;  // the typed instruction; presets ignore it
  Json history = Json::array();            // earlier exchanges of a follow-up, sent unchanged, in order
};

// How often a running action looks whether its channel is still open.
inline constexpr std::chrono::milliseconds kChannelCheckInterval{100};
inline constexpr std::string_view kTextActionCancelled = "cancelled";

// Runs one text action, sending its messages on `channel`; the settings are read once, at the start.
// Fails with the rejection's message: "unknown action: {}", "custom action requires an instruction", a
// backend message, "stream interrupted", or "cancelled" when the channel closed first.
Task<Status> stream_text_action(const App& app, const ConfigState& settings, TextActionRequest request,
                                std::shared_ptr<IpcChannel> channel);

}  // namespace kivo
