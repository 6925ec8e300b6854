/*
 * Exercises the agent_send command, which has to decide where a message to a chat goes. A run that
 * still works, or that ended with messages waiting, gets it in its queue; otherwise the chat is
 * resumed as a new run, from the local copy if there is one and else from the backend. Four
 * registered runs are the limit, and a refused resumption must lose nothing. A claim on the id
 * makes simultaneous messages to one chat take turns. The tests look at the shared state of the
 * agent, the events sent to the shell and the requests that reached the fake backend.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_send.h"
#include "agent/conversations.h"
#include "agent/events.h"
#include "agent/runs.h"
#include "intake_fixture.h"

namespace kivo {
namespace {

using testing::Fault;
using testing::IntakeFixture;

constexpr const char* kLimit = "already running 4 agents — wait for one to finish";
constexpr const char* kUnavailable = "this chat is no longer available";

Json send_args(const std::string& run_id, const std::string& message) {
  return Json{{"runId", run_id}, {"message", message}};
}

// Begins with a system message, so a resumed run can be checked for keeping the old prompt instead
// of building a new one.
std::vector<Json> sample_messages() {
  return {Json{{"role", "system"}, {"content", "the first prompt"}},
          Json{{"role", "user"}, {"content", "make a list"}},
          Json{{"role", "assistant"}, {"content", "done"}}};
}

OrderedJson stored_conversation(const std::string& title) {
  OrderedJson messages = OrderedJson::array();
  // Goes through text because the two JSON types differ in how they keep their keys.
  for (const auto& message : sample_messages())
    messages.push_back(OrderedJson::parse(message.dump()));
  return OrderedJson{
      {"title", title},
      {"status", "done"},
      {"llm_messages", messages},
      {"transcript", OrderedJson::array({OrderedJson{{"type", "started"}, {"title", title}}})}};
}

TEST_F(IntakeFixture, MessagesToAWorkingRunAreQueued) {
  struct Case {
    RunPhase phase;
    std::vector<std::string> already_queued;
  };
  const Case cases[] = {
      {RunPhase::running, {}},
      {RunPhase::waiting, {}},
      {RunPhase::confirm, {"earlier"}},
      // Ended, but its task is about to continue with the messages already queued: this one joins them
      // instead of starting a second run under the same id.
      {RunPhase::done, {"earlier"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "live-" + std::to_string(n++);
    // The lock lasts only for this statement, so it is free again when the command below needs the
    // queue.
    auto run = register_run(id, c.phase);
    *run->queued_messages.lock() = c.already_queued;
    // An empty message is deliberately part of the check: it is queued and announced like any
    // other text.
    const auto outcome = call("agent_send", send_args(id, ""));
    ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
    EXPECT_EQ(*outcome.reply, nullptr);
    auto expected = c.already_queued;
    expected.push_back("");
    EXPECT_EQ(run->queued_messages.get(), expected);
    EXPECT_EQ(agent->runs.get().at(id), run) << "the same run";
    const auto events = events_of(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"type":"user_message","text":""})");
  }
  // Joining a queue neither adds nor replaces a run, so no change of the run list is announced.
  EXPECT_TRUE(rig.shell.events_named("runs:changed").empty());

  // A cancelled run drops what was queued: a message to it resumes the conversation instead (here there is
  // none to resume).
  auto cancelled = register_run("cancelled", RunPhase::error);
  // The flag makes the difference: without it, an ended run with a message waiting would accept
  // this one, as in the last case above.
  cancelled->cancel_flag->store(true);
  cancelled->queued_messages.lock()->push_back("earlier");
  EXPECT_EQ(error_of("agent_send", send_args("cancelled", "x")), kUnavailable);
  EXPECT_EQ(cancelled->queued_messages.get(), std::vector<std::string>{"earlier"});
  EXPECT_TRUE(rig.backend.requests().empty());
}

TEST_F(IntakeFixture, AnEndedRunResumesFromItsLocalCopyEvenAtTheLimit) {
  rig.sign_in();
  hold_model();
  // Ended with an empty queue, so the message cannot join it and the chat has to be resumed.
  auto old = register_run("chat", RunPhase::done, 5);
  register_run("x");
  register_run("y");
  register_run("z");
  agent->conversations.lock()->insert_or_assign("chat", SavedConversation{"Old title", sample_messages()});
  agent->transcripts.lock()->insert_or_assign("chat", std::vector<Json>{Json{{"type", "started"}}});
  // Draws a number itself, so the resumed run must get the one directly after it.
  const std::uint64_t seq_before = next_run_seq();

  const auto outcome = call("agent_send", send_args("chat", "and now sort it"));
  ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
  EXPECT_EQ(*outcome.reply, nullptr);

  const auto runs = agent->runs.get();
  // Four entries were registered, the limit, but the new run replaces the old one under the same
  // id and the count stays at four.
  EXPECT_EQ(runs.size(), 4u);
  ASSERT_TRUE(runs.contains("chat"));
  EXPECT_NE(runs.at("chat"), old) << "a new run took the id";
  EXPECT_EQ(runs.at("chat")->seq, seq_before + 1);
  EXPECT_EQ(runs.at("chat")->title, "Old title");
  EXPECT_EQ(last_summary_of("chat")["phase"], "running");
  EXPECT_FALSE(agent->conversations.get().contains("chat")) << "taken for the resumed run";
  const auto transcript = agent->transcripts.get().at("chat");
  // The exact size relies on the run getting no further than its start; an answer from the model
  // would add more events.
  ASSERT_EQ(transcript.size(), 2u);
  EXPECT_EQ(transcript[1], (Json{{"type", "user_message"}, {"text", "and now sort it"}}));
  EXPECT_EQ(rig.backend.count("GET", "/conversations/chat"), 0u) << "the local copy needs no backend";
}

TEST_F(IntakeFixture, AResumptionOverTheLimitKeepsTheConversation) {
  for (const char* id : {"a", "b", "c", "d"})
    register_run(id);
  agent->conversations.lock()->insert_or_assign("chat", SavedConversation{"Kept", sample_messages()});

  // Here the chat has no entry of its own to replace, so resuming it would make a fifth run.
  EXPECT_EQ(error_of("agent_send", send_args("chat", "hello")), kLimit);
  EXPECT_TRUE(events_of("chat").empty());
  EXPECT_EQ(agent->conversations.get().at("chat").title, "Kept");
  EXPECT_EQ(agent->runs.get().size(), 4u);
  // A claim left behind after a refusal would block the next message to this chat.
  EXPECT_TRUE(agent->claims.get().empty());
}

TEST_F(IntakeFixture, AConversationOfAnEarlierSessionComesFromTheBackend) {
  rig.sign_in();
  hold_model();
  rig.backend.put_conversation("a/b c", stored_conversation("From the backend"));

  const auto outcome = call("agent_send", send_args("a/b c", "continue"));
  ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
  const auto requests = rig.backend.requests_to("GET", "/conversations/a/b c");
  ASSERT_EQ(requests.size(), 1u);
  // The slash becomes %2F and the space %20. Unescaped, the slash would split the id into two path
  // segments.
  EXPECT_EQ(requests[0].target, "/conversations/a%2Fb%20c") << "the id is one path segment";

  EXPECT_EQ(last_summary_of("a/b c")["title"], "From the backend");
  // The stored transcript became the id's transcript, and the message followed it.
  const auto transcript = agent->transcripts.get().at("a/b c");
  ASSERT_EQ(transcript.size(), 2u);
  EXPECT_EQ(transcript[0], (Json{{"type", "started"}, {"title", "From the backend"}}));
  EXPECT_EQ(transcript[1], (Json{{"type", "user_message"}, {"text", "continue"}}));

  // A transcript this process already holds stays; the fetched one is dropped.
  rig.backend.put_conversation("other", stored_conversation("Other"));
  agent->transcripts.lock()->insert_or_assign("other", std::vector<Json>{Json{{"type", "local"}}});
  ASSERT_TRUE(call("agent_send", send_args("other", "go")).reply);
  const auto kept = agent->transcripts.get().at("other");
  // Two events: the local one and the new message. Had the fetched transcript replaced the local
  // one, the first would be "started".
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (Json{{"type", "local"}}));
}

TEST_F(IntakeFixture, AResumedRunContinuesFromTheStoredMessages) {
  rig.sign_in();
  rig.backend.put_conversation("stored", stored_conversation("Stored"));
  rig.backend.push_chat(testing::ModelReply::text("Sorted."));

  ASSERT_TRUE(call("agent_send", send_args("stored", "now sort it")).reply);
  ASSERT_TRUE(wait_for_event("stored", "done"));
  const auto requests = chat_messages();
  // Three stored messages and the new one make four, sent in a single request.
  ASSERT_EQ(requests.size(), 1u);
  Json expected = Json::array();
  for (const auto& message : sample_messages())
    expected.push_back(message);
  expected.push_back(Json{{"role", "user"}, {"content", "now sort it"}});
  EXPECT_EQ(requests[0], expected) << "the system prompt of the first request, then the stored turns";

  std::vector<std::string> types;
  const auto transcript = agent->transcripts.get().at("stored");
  for (const auto& event : transcript)
    types.push_back(event["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"started", "user_message", "assistant_text", "done"}));
}

TEST_F(IntakeFixture, OnlyRecentChatsAndChatsTheBackendLacksKeepTheirLocalCopy) {
  rig.sign_in();
  // A run that still works, a chat the backend refused to store, and the chats that ended after them.
  const std::size_t count = kKeptConversations + 3;
  auto id = [](std::size_t i) { return "chat-" + std::to_string(i); };
  register_run(id(0));
  rig.backend.inject(Fault::reply(500, R"({"detail":"unavailable"})", "/conversations/" + id(1)));
  for (std::size_t i = 0; i < count; ++i) {
    // As a run does: its events and its save while it is registered, then it leaves the registry.
    if (i > 0) register_run(id(i));
    emit_agent_event(rig.app, id(i), AgentEvent::UserMessage{"step of " + id(i)});
    save_conversation(rig.app, id(i), "Chat " + std::to_string(i), sample_messages(), "done");
    if (i > 0) agent->runs.lock()->erase(id(i));
    // Waiting for each upload keeps the chats in a known order, so it is certain which ones are
    // the most recent.
    ASSERT_TRUE(rig.backend.wait_for_requests("PUT", "/conversations/" + id(i)));
  }
  // A request that has reached the backend may not be finished on this side yet. The copies are
  // compared once no store is pending, after at most about five seconds.
  for (int i = 0; i < 500 && !agent->pending_stores.lock()->empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::set<std::string> kept = {id(0), id(1)};
  for (std::size_t i = count - kKeptConversations; i < count; ++i)
    kept.insert(id(i));
  std::set<std::string> conversations, transcripts;
  for (const auto& [run_id, _] : agent->conversations.get())
    conversations.insert(run_id);
  for (const auto& [run_id, _] : agent->transcripts.get())
    transcripts.insert(run_id);
  EXPECT_EQ(conversations, kept);
  EXPECT_EQ(transcripts, kept);

  // A chat whose local copy went continues from the backend's, its earlier events kept.
  rig.backend.push_chat(testing::ModelReply::text("Again."));
  ASSERT_TRUE(call("agent_send", send_args(id(2), "once more")).reply);
  ASSERT_TRUE(wait_for_event(id(2), "done"));
  // The three stored messages and the new one; a larger number would mean that something was added
  // twice.
  EXPECT_EQ(chat_messages().back().size(), sample_messages().size() + 1);
  const auto transcript = agent->transcripts.get().at(id(2));
  std::vector<std::string> steps;
  for (const auto& event : transcript)
    steps.push_back(event["type"] == "user_message" ? event["text"].get<std::string>()
                                                    : event["type"].get<std::string>());
  // The first step can only come from the backend, since the local transcript was dropped, so the
  // upload must have carried the events along with the messages.
  EXPECT_EQ(steps, (std::vector<std::string>{"step of chat-2", "once more", "assistant_text", "done"}));
}

TEST_F(IntakeFixture, ChatsThatCannotBeReadAreNoLongerAvailable) {
  // Signed out.
  EXPECT_EQ(error_of("agent_send", send_args("gone", "hi")), kUnavailable);
  rig.sign_in();
  // Unknown to the backend, a server error, a body of another form.
  EXPECT_EQ(error_of("agent_send", send_args("gone", "hi")), kUnavailable);
  rig.backend.inject(Fault::reply(500, R"({"error": {"message": "boom"}})", "/conversations/gone"));
  EXPECT_EQ(error_of("agent_send", send_args("gone", "hi")), kUnavailable);
  // Valid JSON, but the title is a number and the messages are absent; it has to be refused like a
  // body that is not JSON at all.
  rig.backend.inject(Fault::reply(200, R"({"id": "gone", "title": 7})", "/conversations/gone"));
  EXPECT_EQ(error_of("agent_send", send_args("gone", "hi")), kUnavailable);
  rig.backend.inject(Fault::reply(200, "not json", "/conversations/gone"));
  EXPECT_EQ(error_of("agent_send", send_args("gone", "hi")), kUnavailable);

  // A failed lookup leaves no trace: no event, no run, no transcript and no claim.
  EXPECT_TRUE(rig.shell.events().empty());
  EXPECT_TRUE(agent->runs.get().empty());
  EXPECT_TRUE(agent->transcripts.get().empty());
  EXPECT_TRUE(agent->claims.get().empty());
}

TEST_F(IntakeFixture, AFetchedConversationRefusedAtTheLimitIsNotFetchedAgain) {
  rig.sign_in();
  rig.backend.put_conversation("chat", stored_conversation("Fetched"));
  for (const char* id : {"a", "b", "c", "d"})
    register_run(id);

  EXPECT_EQ(error_of("agent_send", send_args("chat", "first try")), kLimit);
  // The limit is applied after the fetch, and the fetched conversation is put among the local
  // ones, from where the second try takes it.
  EXPECT_EQ(agent->conversations.get().at("chat").title, "Fetched");
  // Still one event, so the refused message was not written into the transcript.
  EXPECT_EQ(agent->transcripts.get().at("chat").size(), 1u) << "the fetched transcript is already kept";
  EXPECT_TRUE(events_of("chat").empty());

  agent->runs.lock()->erase("a");
  ASSERT_TRUE(call("agent_send", send_args("chat", "second try")).reply);
  // Counts both tries together: freeing a place was enough, with no second request.
  EXPECT_EQ(rig.backend.count("GET", "/conversations/chat"), 1u);
  EXPECT_EQ(last_summary_of("chat")["title"], "Fetched");
}

// Two messages to an ended run, the second arriving while the first still reads the conversation: one
// resumed run, which receives the second message.
TEST_F(IntakeFixture, TwoQuickMessagesToAnEndedRunMakeOneRun) {
  rig.sign_in();
  hold_model();
  rig.backend.put_conversation("chat", stored_conversation("Once"));
  rig.backend.inject(Fault::stall_until_released("/conversations/chat"));
  const std::uint64_t seq_before = next_run_seq();

  auto first = testing::send_call(rig.shell, "agent_send", send_args("chat", "one"));
  // The first call must be inside its fetch before the second is sent, or the two could arrive in
  // either order.
  ASSERT_TRUE(rig.backend.wait_for_requests("GET", "/conversations/chat"));
  auto second = testing::send_call(rig.shell, "agent_send", send_args("chat", "two"));
  // The second waits for the first's claim on the id.
  for (int i = 0; i < 1000; ++i) {
    {
      auto claims = agent->claims.lock();
      // The inner block releases the lock before the pause; holding it while sleeping would keep
      // the second call from joining the waiters.
      if (claims->contains("chat") && claims->at("chat")->waiters.size() == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop also ends after about ten seconds without success, so the condition is checked once
  // more.
  EXPECT_EQ(agent->claims.get().at("chat")->waiters.size(), 1u);
  rig.backend.release_stalls();

  ASSERT_TRUE(first.wait().reply);
  ASSERT_TRUE(second.wait().reply);
  EXPECT_EQ(rig.backend.count("GET", "/conversations/chat"), 1u);
  // One number was drawn before and one is drawn here, so a difference of two leaves room for
  // exactly one run between them.
  EXPECT_EQ(next_run_seq(), seq_before + 2) << "one run was started";
  const auto events = events_of("chat");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["text"], "one");
  // The second call wakes to find the chat running again and adds its message to that run, after
  // the first.
  EXPECT_EQ(events[1]["text"], "two");
  EXPECT_TRUE(agent->claims.get().empty());
}

// Two resumptions meeting at the last free place: one is refused.
TEST_F(IntakeFixture, ResumptionsMeetingAtTheLimitNeverMakeFive) {
  rig.sign_in();
  hold_model();
  // The outcome depends on timing, so the race is repeated; which of the two wins may differ from
  // round to round.
  for (int round = 0; round < 10; ++round) {
    // The winner of the previous round is still registered and would otherwise take up a place.
    agent->runs.lock()->clear();
    for (const char* id : {"a", "b", "c"})
      register_run(id);
    for (const char* id : {"x", "y"})
      agent->conversations.lock()->insert_or_assign(id, SavedConversation{id, sample_messages()});
    auto x = testing::send_call(rig.shell, "agent_send", send_args("x", "go"));
    auto y = testing::send_call(rig.shell, "agent_send", send_args("y", "go"));
    const auto x_outcome = x.wait();
    const auto y_outcome = y.wait();
    // Exactly one succeeds: three runs are registered, so there is room for one more.
    EXPECT_NE(x_outcome.reply.ok(), y_outcome.reply.ok()) << "round " << round;
    const auto& refused = x_outcome.reply ? y_outcome : x_outcome;
    // Should both have succeeded, there is no error to read, and the check above has already
    // reported it.
    if (!refused.reply) {
      EXPECT_EQ(refused.reply.error().message(), kLimit);
    }
    EXPECT_EQ(agent->runs.get().size(), 4u);
    // The winner's conversation was taken out for its run, so of the two only the loser's remains
    // and can be tried again.
    EXPECT_EQ(agent->conversations.get().size(), 1u) << "the refused one keeps its conversation";
    agent->conversations.lock()->clear();
  }
}

}  // namespace
}  // namespace kivo
