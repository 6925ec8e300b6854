/*
 * Turns each step of a run into JSON and delivers it twice: as an entry in the run's transcript
 * and as an "agent:event" for the main window. An event enters through emit_agent_event;
 * serialize_agent_event writes its type name and lets the matching write_fields overload add the
 * rest. The transcript entry is converted from that same JSON, so both hold the same keys and
 * values. The type name is looked up by the variant's index, which ties the name table to the
 * order of the alternatives.
 */
#include "agent/events.h"

#include <array>

#include "agent/agent_state.h"
#include "context/app.h"

namespace kivo {

namespace {

using E = AgentEvent;

// Indexed like AgentEvent::Variant.
constexpr std::array<std::string_view, std::variant_size_v<E::Variant>> kTypeNames = {"started",
                                                                                      "user_message",
                                                                                      "tool_start",
                                                                                      "tool_result",
                                                                                      "confirm_request",
                                                                                      "confirm_resolved",
                                                                                      "assistant_text",
                                                                                      "desktop_waiting",
                                                                                      "desktop_frame",
                                                                                      "desktop_thought",
                                                                                      "desktop_action",
                                                                                      "desktop_action_result",
                                                                                      "browser_waiting",
                                                                                      "browser_step",
                                                                                      "browser_thought",
                                                                                      "browser_action",
                                                                                      "browser_action_result",
                                                                                      "done",
                                                                                      "error"};

// One overload per alternative, picked at compile time by std::visit in serialize_agent_event. An
// alternative without an overload does not compile. The assignments run in the order the keys
// appear in the output, so moving a line changes the JSON.
void write_fields(OrderedJson& j, const E::Started& e) {
  j["title"] = e.title;
  j["prompt"] = e.prompt;
  j["attachment"] = e.attachment ? OrderedJson(*e.attachment) : OrderedJson(nullptr);
}
void write_fields(OrderedJson& j, const E::UserMessage& e) {
  j["text"] = e.text;
}
void write_fields(OrderedJson& j, const E::ToolStart& e) {
  j["id"] = e.id;
  j["name"] = e.name;
  // Only the outer keys have a fixed order here; the keys inside args come in the order the Json
  // value holds them.
  j["args"] = OrderedJson(e.args);
}
void write_fields(OrderedJson& j, const E::ToolResult& e) {
  j["id"] = e.id;
  j["name"] = e.name;
  j["ok"] = e.ok;
  j["summary"] = e.summary;
}
void write_fields(OrderedJson& j, const E::ConfirmRequest& e) {
  j["id"] = e.id;
  j["description"] = e.description;
}
void write_fields(OrderedJson& j, const E::ConfirmResolved& e) {
  j["id"] = e.id;
  j["approved"] = e.approved;
}
void write_fields(OrderedJson& j, const E::AssistantText& e) {
  j["text"] = e.text;
  // Without followups this writes an empty array, not null, so the key is always an array.
  j["followups"] = e.followups;
}
void write_fields(OrderedJson& j, const E::DesktopWaiting& e) {
  j["id"] = e.id;
}
void write_fields(OrderedJson& j, const E::DesktopFrame& e) {
  j["id"] = e.id;
  j["step"] = e.step;
  j["width"] = e.width;
  j["height"] = e.height;
  // The whole encoded image goes into the JSON, which is why emit_agent_event keeps this kind out
  // of the transcript.
  j["image"] = e.image;
}
void write_fields(OrderedJson& j, const E::DesktopThought& e) {
  j["id"] = e.id;
  j["step"] = e.step;
  j["text"] = e.text;
}
void write_fields(OrderedJson& j, const E::DesktopAction& e) {
  j["id"] = e.id;
  // The result overload below writes the same id and action_id keys, so a result can be matched to
  // its action when several share one id.
  j["action_id"] = e.action_id;
  j["kind"] = e.kind;
  j["detail"] = e.detail;
}
void write_fields(OrderedJson& j, const E::DesktopActionResult& e) {
  j["id"] = e.id;
  j["action_id"] = e.action_id;
  j["ok"] = e.ok;
  j["summary"] = e.summary;
}
void write_fields(OrderedJson& j, const E::BrowserWaiting& e) {
  j["id"] = e.id;
}
// Unlike a desktop frame, this carries a url and title instead of an image, and it is recorded in
// the transcript.
void write_fields(OrderedJson& j, const E::BrowserStep& e) {
  j["id"] = e.id;
  j["step"] = e.step;
  j["url"] = e.url;
  j["title"] = e.title;
}
void write_fields(OrderedJson& j, const E::BrowserThought& e) {
  j["id"] = e.id;
  j["step"] = e.step;
  j["text"] = e.text;
}
void write_fields(OrderedJson& j, const E::BrowserAction& e) {
  j["id"] = e.id;
  j["action_id"] = e.action_id;
  j["kind"] = e.kind;
  j["detail"] = e.detail;
}
void write_fields(OrderedJson& j, const E::BrowserActionResult& e) {
  j["id"] = e.id;
  j["action_id"] = e.action_id;
  j["ok"] = e.ok;
  j["summary"] = e.summary;
}
// Needed although it writes nothing, because std::visit must accept every alternative. The event
// becomes {"type": "done"}.
void write_fields(OrderedJson& /*j*/, const E::Done& /*e*/) {}
void write_fields(OrderedJson& j, const E::Error& e) {
  j["message"] = e.message;
}

}  // namespace

// The index of the held alternative selects the name: UserMessage is second in Variant, so index 1
// gives "user_message". A new alternative needs its name at the same position in kTypeNames.
// Swapped names still compile, and a missing one leaves an empty name at the end of the table.
std::string_view AgentEvent::type() const {
  return kTypeNames[value.index()];
}

OrderedJson serialize_agent_event(const AgentEvent& event) {
  OrderedJson json = OrderedJson::object();
  // Written before the fields so that "type" is the first key.
  json["type"] = std::string(event.type());
  std::visit([&json](const auto& fields) { write_fields(json, fields); }, event.value);
  return json;
}

Json serialize_agent_event_value(const AgentEvent& event) {
  return Json(serialize_agent_event(event));
}

OrderedJson serialize_agent_event_payload(const AgentEventPayload& payload) {
  OrderedJson json = OrderedJson::object();
  json["run_id"] = payload.run_id;
  json["event"] = serialize_agent_event(payload.event);
  return json;
}

// The transcript entry has to be made first, since the event is moved into the payload at the end.
void emit_agent_event(App& app, const std::string& run_id, AgentEvent event) {
  if (!event.is_desktop_frame()) {
    if (const auto state = app.state<AgentState>()) {
      // Serialized before the lock is taken, so transcripts is locked only for the append and is
      // free again before the emission. The first event recorded under a run id creates its list.
      auto entry = serialize_agent_event_value(event);
      (*state->transcripts.lock())[run_id].push_back(std::move(entry));
    }
  }
  app.emit_to("main", "agent:event",
              serialize_agent_event_payload(AgentEventPayload{run_id, std::move(event)}));
}

}  // namespace kivo
