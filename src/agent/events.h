// Agent events: every step of a run as the main window receives it ("agent:event") and as the run's
// transcript records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"

namespace kivo {

class App;

// One step of a run. Its JSON form is an object whose first key "type" names the variant, followed by the
// variant's fields in the order declared here.
struct AgentEvent {
  struct Started {  // "started": once, when the run is created
    std::string title;
    std::string prompt;
    std::optional<std::string> attachment;  // null when none
  };
  struct UserMessage {  // "user_message": a message the user sent to the run
    std::string text;
  };
  struct ToolStart {  // "tool_start": before a tool call runs
    std::string id;
    std::string name;
    Json args;
  };
  struct ToolResult {  // "tool_result": after the tool call
    std::string id;
    std::string name;
    bool ok = false;
    std::string summary;
  };
  struct ConfirmRequest {  // "confirm_request"
    std::string id;
    std::string description;
  };
  struct ConfirmResolved {  // "confirm_resolved"
    std::string id;
    bool approved = false;
  };
  struct AssistantText {  // "assistant_text": the model's final answer
    std::string text;
    std::vector<std::string> followups;
  };
  struct DesktopWaiting {  // "desktop_waiting": the desktop-control lock is busy
    std::string id;
  };
  struct DesktopFrame {  // "desktop_frame": a screenshot; goes to the window only, never to a transcript
    std::string id;
    std::uint32_t step = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string image;  // Base64 PNG, no data-URL prefix
  };
  struct DesktopThought {  // "desktop_thought"
    std::string id;
    std::uint32_t step = 0;
    std::string text;
  };
  struct DesktopAction {  // "desktop_action"
    std::string id;
    std::string action_id;
    std::string kind;
    std::string detail;
  };
  struct DesktopActionResult {  // "desktop_action_result"
    std::string id;
    std::string action_id;
    bool ok = false;
    std::string summary;
  };
  struct BrowserWaiting {  // "browser_waiting": the browser-control lock is busy
    std::string id;
  };
  struct BrowserStep {  // "browser_step"
    std::string id;
    std::uint32_t step = 0;
    std::string url;
    std::string title;
  };
  struct BrowserThought {  // "browser_thought"
    std::string id;
    std::uint32_t step = 0;
    std::string text;
  };
  struct BrowserAction {  // "browser_action"
    std::string id;
    std::string action_id;
    std::string kind;
    std::string detail;
  };
  struct BrowserActionResult {  // "browser_action_result"
    std::string id;
    std::string action_id;
    bool ok = false;
    std::string summary;
  };
  struct Done {};  // "done": the run ended with a final answer
  struct Error {   // "error": the run ended with an error
    std::string message;
  };

  using Variant = std::variant<Started, UserMessage, ToolStart, ToolResult, ConfirmRequest, ConfirmResolved,
                               AssistantText, DesktopWaiting, DesktopFrame, DesktopThought, DesktopAction,
                               DesktopActionResult, BrowserWaiting, BrowserStep, BrowserThought,
                               BrowserAction, BrowserActionResult, Done, Error>;

  template <typename E>
  requires std::is_constructible_v<Variant, E&&> &&
      (!std::is_same_v<std::decay_t<E>, AgentEvent>)AgentEvent(E&& event)
      : value(std::forward<E>(event)) {}  // NOLINT: implicit by design

  // The variant's "type" text ("started", "tool_result", ...).
  std::string_view type() const;
  bool is_desktop_frame() const { return std::holds_alternative<DesktopFrame>(value); }

  Variant value;
};

// The payload of "agent:event": {"run_id", "event"}.
struct AgentEventPayload {
  std::string run_id;
  AgentEvent event;
};

// The event's JSON object in declared key order (what the window receives).
OrderedJson serialize_agent_event(const AgentEvent& event);
// The same keys and values as a free-form JSON value (a transcript entry).
Json serialize_agent_event_value(const AgentEvent& event);
// {"run_id": ..., "event": ...}, in this order.
OrderedJson serialize_agent_event_payload(const AgentEventPayload& payload);

// Records the event in the run's transcript (unless it is a desktop_frame, and only when AgentState is
// registered), then emits "agent:event" to the window "main". A failed emission is ignored.
void emit_agent_event(App& app, const std::string& run_id, AgentEvent event);

}  // namespace kivo
