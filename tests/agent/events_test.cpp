/*
 * Pins the exact JSON of agent events and what emitting them or saving a conversation leaves
 * behind. One table of samples feeds both the serialization test and the emission test, so a row
 * added there is checked in both. The emission tests compare two destinations: the events recorded
 * by the shell and the transcripts held in the agent state. Conversations are stored apart from
 * transcripts and are checked on their own. Two tests build a second App that has no AgentState,
 * to show that the state is optional.
 */
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/conversations.h"
#include "agent/events.h"
#include "fixture.h"

namespace kivo {
namespace {

using testing::AgentFixture;
using E = AgentEvent;

// The JSON is compared as text, so its keys must stand in the order in which they are emitted. The
// pointers refer to string literals and stay valid after the table is copied.
struct EventCase {
  AgentEvent event;
  const char* json;
};

// One of every variant, in the order of the variant list.
std::vector<EventCase> every_variant() {
  // Started, ToolStart and AssistantText have two rows each, for an absent and a present
  // attachment, filled and empty arguments, and no or some followups. Keys inside "args" come out
  // sorted ("depth" before "path", though given the other way round), while the event's own keys
  // keep their fixed order. The step 4294967295 is the largest unsigned 32-bit value and must not
  // turn negative.
  return {
      {E::Started{"Sort files", "sort my downloads", std::nullopt},
       R"({"type":"started","title":"Sort files","prompt":"sort my downloads","attachment":null})"},
      {E::Started{"T", "fix this", "selected text"},
       R"({"type":"started","title":"T","prompt":"fix this","attachment":"selected text"})"},
      {E::UserMessage{"also the PDFs"}, R"({"type":"user_message","text":"also the PDFs"})"},
      {E::ToolStart{"call_1", "list_dir", Json{{"path", "/home/u"}, {"depth", 2}}},
       R"({"type":"tool_start","id":"call_1","name":"list_dir","args":{"depth":2,"path":"/home/u"}})"},
      {E::ToolStart{"call_2", "read_file", Json::object()},
       R"({"type":"tool_start","id":"call_2","name":"read_file","args":{}})"},
      {E::ToolResult{"call_1", "list_dir", true, R"({"entries":[]})"},
       R"({"type":"tool_result","id":"call_1","name":"list_dir","ok":true,"summary":"{\"entries\":[]}"})"},
      {E::ConfirmRequest{"confirm-3", "Delete a.txt?"},
       R"({"type":"confirm_request","id":"confirm-3","description":"Delete a.txt?"})"},
      {E::ConfirmResolved{"confirm-3", false},
       R"({"type":"confirm_resolved","id":"confirm-3","approved":false})"},
      {E::AssistantText{"Done.", {}}, R"({"type":"assistant_text","text":"Done.","followups":[]})"},
      {E::AssistantText{"Done.", {"Open it", "Undo"}},
       R"({"type":"assistant_text","text":"Done.","followups":["Open it","Undo"]})"},
      {E::DesktopWaiting{"call_9"}, R"({"type":"desktop_waiting","id":"call_9"})"},
      {E::DesktopFrame{"call_9", 2, 1280, 720, "iVBORw0KGgo="},
       R"({"type":"desktop_frame","id":"call_9","step":2,"width":1280,"height":720,"image":"iVBORw0KGgo="})"},
      {E::DesktopThought{"call_9", 2, "The dialog is open"},
       R"({"type":"desktop_thought","id":"call_9","step":2,"text":"The dialog is open"})"},
      {E::DesktopAction{"call_9", "act-4", "click", "Click OK"},
       R"({"type":"desktop_action","id":"call_9","action_id":"act-4","kind":"click","detail":"Click OK"})"},
      {E::DesktopActionResult{"call_9", "act-4", true, "clicked"},
       R"({"type":"desktop_action_result","id":"call_9","action_id":"act-4","ok":true,"summary":"clicked"})"},
      {E::BrowserWaiting{"call_7"}, R"({"type":"browser_waiting","id":"call_7"})"},
      {E::BrowserStep{"call_7", 0, "https://example.org/", "Example"},
       R"({"type":"browser_step","id":"call_7","step":0,"url":"https://example.org/","title":"Example"})"},
      {E::BrowserThought{"call_7", 4294967295u, "Searching"},
       R"({"type":"browser_thought","id":"call_7","step":4294967295,"text":"Searching"})"},
      {E::BrowserAction{"call_7", "bact-0", "type", "Type \"kivo\""},
       R"({"type":"browser_action","id":"call_7","action_id":"bact-0","kind":"type","detail":"Type \"kivo\""})"},
      {E::BrowserActionResult{"call_7", "bact-0", false, "element not found"},
       R"({"type":"browser_action_result","id":"call_7","action_id":"bact-0","ok":false,"summary":"element not found"})"},
      {E::Done{}, R"({"type":"done"})"},
      {E::Error{"cancelled"}, R"({"type":"error","message":"cancelled"})"},
  };
}

TEST(AgentEvents, ExactJsonOfEveryVariant) {
  std::set<std::string> types;
  for (const auto& c : every_variant()) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.json);
    // Comparing the dumped text also fixes key order and spacing; the value comparison that
    // follows ignores both.
    EXPECT_EQ(serialize_agent_event(c.event).dump(), c.json);
    // The transcript form holds the same keys and values.
    EXPECT_EQ(serialize_agent_event_value(c.event), Json::parse(c.json));
    EXPECT_EQ(c.event.type(), Json::parse(c.json)["type"]);
    types.insert(std::string(c.event.type()));
  }
  // The table has 22 rows, of which three repeat a variant, which leaves 19 distinct types. A new
  // variant needs a row and a higher number here.
  EXPECT_EQ(types.size(), 19u);
}

TEST(AgentEvents, PayloadPutsTheRunIdFirst) {
  // Sorted keys would put "event" before "run_id", so this text also shows that the payload keeps
  // insertion order.
  const auto payload = serialize_agent_event_payload(AgentEventPayload{"4b1c-run", E::UserMessage{"hi"}});
  EXPECT_EQ(payload.dump(), R"({"run_id":"4b1c-run","event":{"type":"user_message","text":"hi"}})");
}

class EventEmission : public AgentFixture {};

TEST_F(EventEmission, TranscriptKeepsEveryEventButDesktopFrames) {
  const auto events = every_variant();
  for (const auto& c : events)
    emit_agent_event(app, "run-1", c.event);
  // A second run shows that transcripts are kept apart by run id.
  emit_agent_event(app, "run-2", E::Done{});

  // Every event reached the main window alone, in order, frames included.
  const auto emitted = shell.events_named("agent:event");
  ASSERT_EQ(emitted.size(), events.size() + 1);
  // The loop covers the 22 events of run-1; the 23rd emission, for run-2, is only counted above.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(emitted[i].target, "main");
    // Doubled braces are literal braces to fmt. The row's JSON is passed as an argument, so its
    // own braces need no doubling.
    EXPECT_EQ(emitted[i].payload.dump(), fmt::format(R"({{"run_id":"run-1","event":{}}})", events[i].json));
  }

  std::vector<Json> expected;
  for (const auto& c : events)
    if (!c.event.is_desktop_frame()) expected.push_back(Json::parse(c.json));
  const auto transcripts = state->transcripts.get();
  // One less because the table holds a single desktop frame: 22 events leave 21 entries. A second
  // frame row would change this number.
  ASSERT_EQ(transcripts.at("run-1").size(), events.size() - 1);
  EXPECT_EQ(transcripts.at("run-1"), expected);
  EXPECT_EQ(transcripts.at("run-2"), std::vector<Json>{Json::parse(R"({"type":"done"})")});
}

TEST_F(EventEmission, FrameAloneCreatesNoTranscript) {
  emit_agent_event(app, "run-1", E::DesktopFrame{"c", 0, 1, 1, "AA=="});
  EXPECT_EQ(shell.events_named("agent:event").size(), 1u);
  // The whole map must be empty: even an entry for run-1 with no events in it would fail.
  EXPECT_TRUE(state->transcripts.get().empty());
}

TEST_F(EventEmission, EventsStillReachTheWindowWithoutAgentState) {
  testing::FakeShell other_shell;
  // Shares the fixture's runtime but not its managed objects, so no AgentState can be found
  // through it.
  App bare(other_shell, runtime);
  emit_agent_event(bare, "run-1", E::Done{});
  const auto emitted = other_shell.events_named("agent:event");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload.dump(), R"({"run_id":"run-1","event":{"type":"done"}})");
}

TEST_F(EventEmission, SavedConversationKeepsImagesAndIsReplaced) {
  // Mixed content, text plus inline image data, so that the comparison below would notice an image
  // dropped or replaced on saving.
  const Json image_message =
      Json::parse(R"({"role":"user","content":[{"type":"text","text":"look"},)"
                  R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]})");
  std::vector<Json> messages = {Json{{"role", "system"}, {"content", "rules"}}, image_message};
  save_conversation(app, "run-1", "First", messages, "done");
  {
    // Plain auto copies the entry out, so it does not depend on the lifetime of what get() gives.
    const auto saved = state->conversations.get().at("run-1");
    EXPECT_EQ(saved.title, "First");
    EXPECT_EQ(saved.messages, messages);  // images kept in the local copy
  }
  messages.push_back(Json{{"role", "assistant"}, {"content", "ok"}});
  save_conversation(app, "run-1", "Second", messages, "error");
  const auto conversations = state->conversations.get();
  // The same id replaces the entry: one conversation with the 3 new messages, not 2 + 3 appended.
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations.at("run-1").title, "Second");
  EXPECT_EQ(conversations.at("run-1").messages.size(), 3u);
  EXPECT_TRUE(state->transcripts.get().empty());  // saving records no event
}

TEST_F(EventEmission, SaveWithoutAgentStateDoesNothing) {
  testing::FakeShell other_shell;
  App bare(other_shell, runtime);
  save_conversation(bare, "run-1", "T", {Json{{"role", "system"}, {"content", "s"}}}, "done");
  // Looks at the fixture's own state, which must stay untouched because the save was made through
  // another App.
  EXPECT_TRUE(state->conversations.get().empty());
}

}  // namespace
}  // namespace kivo
