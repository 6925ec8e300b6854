#include "agent/run_task.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "agent/agent_send.h"
#include "agent/confirmations.h"
#include "agent/conversations.h"
#include "loop_fixture.h"
#include "support/eventually.h"

namespace kivo {
namespace {

using testing::LoopFixture;
using testing::ModelReply;
using testing::RecordedEvent;

using RunTaskTest = LoopFixture;

// Calls `action` with the run id when the run emits its (first) "done" or "error": after the loop took
// its last look at the queue, before the task does.
template <typename F>
void on_first_end(testing::FakeShell& shell, F action) {
  auto fired = std::make_shared<bool>(false);
  shell.set_event_observer([action, fired](const RecordedEvent& event) {
    if (event.name != "agent:event" || *fired) return;
    const auto& type = event.payload["event"]["type"];
    if (type != "done" && type != "error") return;
    *fired = true;
    action(event.payload["run_id"].get<std::string>());
  });
}

TEST_F(RunTaskTest, MessagesQueuedAfterTheLoopEndedContinueTheRun) {
  rig.backend.push_chat(ModelReply::text("First."));
  rig.backend.push_chat(ModelReply::text("Second."));
  on_first_end(rig.shell, [this](const std::string& id) {
    auto run = registered(id);
    run->queued_messages.lock()->push_back("one more");
    run->queued_messages.lock()->push_back("and another");
  });
  const std::string id = start("start");
  ASSERT_TRUE(wait_for_event(id, "done", 2));

  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& sent = bodies[1]["messages"];
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2], Json({{"role", "assistant"}, {"content", "First."}}));
  EXPECT_EQ(sent[3], Json({{"role", "user"}, {"content", "one more"}}));
  EXPECT_EQ(sent[4], Json({{"role", "user"}, {"content", "and another"}}));

  // Between the two loops the run was shown running again, with no step.
  bool resumed = false;
  bool seen_done = false;
  for (const auto& list : rig.shell.events_named("runs:changed")) {
    for (const auto& summary : list.payload) {
      if (summary["id"] != id) continue;
      if (summary["phase"] == "done") seen_done = true;
      if (seen_done && summary["phase"] == "running") {
        resumed = true;
        EXPECT_EQ(summary["step"], nullptr);
      }
    }
  }
  EXPECT_TRUE(resumed);

  // Two ends, two stores to the same path; the second holds both loops' messages and events.
  const auto stored = wait_stored(id, [](const OrderedJson& s) { return s["llm_messages"].size() == 6; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(rig.backend.count("PUT", "/conversations/" + id), 2u);
  std::vector<std::string> types;
  for (const auto& entry : (*stored)["transcript"])
    types.push_back(entry["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"assistant_text", "done", "assistant_text"}));
  ASSERT_TRUE(wait_until_removed(id));
}

TEST_F(RunTaskTest, QueuedMessagesAreDroppedWhenTheRunWasCancelledOrItsConversationDeleted) {
  for (const bool cancel : {true, false}) {
    rig.backend.clear_requests();
    rig.backend.push_chat(ModelReply::text("Only answer."));
    on_first_end(rig.shell, [this, cancel](const std::string& id) {
      registered(id)->queued_messages.lock()->push_back("too late");
      if (cancel)
        agent_cancel(*state, id);
      else
        state->conversations.lock()->erase(id);
    });
    const std::string id = start(cancel ? "cancelled" : "deleted");
    ASSERT_TRUE(wait_until_removed(id));
    EXPECT_EQ(chat_bodies().size(), 1u);
    EXPECT_EQ(event_types(id), (std::vector<std::string>{"assistant_text", "done"}));
  }
}

TEST_F(RunTaskTest, AMessageSentWhileADeletedChatIsBeingContinuedIsNeverReportedAndDropped) {
  rig.backend.push_chat(ModelReply::text("Only answer."));
  rig.backend.push_chat(ModelReply::text("Answer to the later message."));
  std::promise<std::shared_ptr<AgentRun>> ended;
  std::promise<void> go_on;
  auto go_on_future = go_on.get_future().share();
  on_first_end(rig.shell, [&, go_on_future](const std::string& id) {
    auto run = registered(id);
    run->queued_messages.lock()->push_back("queued at the end");
    ended.set_value(run);
    go_on_future.wait();
  });
  const std::string id = start("deleted meanwhile");
  const auto run = ended.get_future().get();
  // The first end's store is sent and done with: a finished store takes the registry and then the
  // conversations, so it must not be under way while the test holds the conversations below.
  ASSERT_TRUE(testing::eventually([&] { return !state->pending_stores.lock()->contains(id); }));

  std::future<Status> sent;
  {
    // The user deletes the chat while the task is about to continue it: the task waits for this lock.
    auto conversations = state->conversations.lock();
    conversations->erase(id);
    go_on.set_value();
    for (int i = 0; i < 1000 && !run->queued_messages.lock()->empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run->queued_messages.lock()->empty());  // the task took the queue
    sent = asio::co_spawn(rig.runtime.executor(), agent_send(rig.app, *rig.settings, id, "sent meanwhile"),
                          asio::use_future);
    // Room for a message that is queued at once; one that waits for the task's decision is fine too.
    (void)sent.wait_for(std::chrono::milliseconds(300));
  }
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Status outcome = sent.get();
  if (!outcome.ok()) {
    EXPECT_EQ(outcome.error().message(), kChatUnavailable);
    return;
  }
  // Reported delivered: the message reaches the model (resumed from the copy the backend stored).
  EXPECT_TRUE(rig.backend.wait_for_requests("POST", testing::kChatPath, 2, std::chrono::seconds(5)));
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["messages"].back(), Json({{"role", "user"}, {"content", "sent meanwhile"}}));
}

TEST_F(RunTaskTest, AnExceptionEscapingTheLoopEndsTheRunWithAnErrorAndFreesItsPlace) {
  struct Case {
    std::string thrown_on;  // the event whose emission throws
    std::vector<ModelReply> replies;
  };
  const std::vector<Case> cases = {
      {"tool_start", {testing::tool_reply({testing::tool_call("c1", "list_dir", Json{{"path", "/"}})})}},
      {"done", {ModelReply::text("Finished.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thrown_on);
    for (const auto& reply : c.replies)
      rig.backend.push_chat(reply);
    auto thrown = std::make_shared<bool>(false);
    rig.shell.set_event_observer([thrown, on = c.thrown_on](const RecordedEvent& event) {
      if (*thrown || event.name != "agent:event" || event.payload["event"]["type"] != on) return;
      *thrown = true;
      throw std::runtime_error("emission failed");
    });
    const std::string id = start("fails on " + c.thrown_on);
    ASSERT_TRUE(wait_for_event(id, "error"));
    ASSERT_TRUE(wait_until_removed(id));
    const auto all = events(id);
    EXPECT_EQ(all.back()["type"], "error");
    EXPECT_EQ(all.back()["message"], "internal error: emission failed");
    // Shown ended with an error before it went.
    bool shown_error = false;
    for (const auto& list : rig.shell.events_named("runs:changed"))
      for (const auto& summary : list.payload)
        if (summary["id"] == id && summary["phase"] == "error") shown_error = true;
    EXPECT_TRUE(shown_error);
    EXPECT_FALSE(registered(id));
    rig.shell.set_event_observer({});
  }
}

TEST_F(RunTaskTest, TheLingeringTaskLeavesARunResumedUnderTheSameIdInPlace) {
  state->timings.run_linger = std::chrono::milliseconds(300);
  rig.backend.push_chat(ModelReply::text("Done here."));
  std::shared_ptr<AgentRun> successor;
  on_first_end(rig.shell, [this, &successor](const std::string& id) {
    // What a resumed conversation does: a new record under the same id.
    successor = std::make_shared<AgentRun>(id, "resumed", next_run_seq());
    state->runs.lock()->insert_or_assign(id, successor);
  });
  const std::string id = start("resume me");
  // Lists: the registration, "Thinking", the final phase, and the old task's list after its linger, sent
  // even though it removed nothing.
  ASSERT_TRUE(rig.shell.wait_for_events([&](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const RecordedEvent& event) { return event.name == "runs:changed"; }) >= 4;
  }));
  EXPECT_EQ(registered(id), successor);
  EXPECT_EQ(listed(id)["title"], "resumed");
}

TEST_F(RunTaskTest, StoresOfOneRunReachTheBackendInOrder) {
  const std::string path = "/conversations/" + std::string("run/1?x");
  const std::string target = "/conversations/run%2F1%3Fx";
  // The first store waits at the backend until released; the second end happens meanwhile.
  rig.backend.inject(testing::Fault::stall_until_released(path));
  rig.backend.push_chat(ModelReply::text("First."));
  rig.backend.push_chat(ModelReply::text("Second."));
  on_first_end(rig.shell, [this](const std::string& id) {
    registered(id)->queued_messages.lock()->push_back("continue");
  });
  const std::string id = start("ordered", "run/1?x");
  ASSERT_TRUE(wait_for_event(id, "done", 2));
  // The newer store is held back while the older one is on its way.
  EXPECT_FALSE(rig.backend.wait_for_requests("PUT", path, 2, std::chrono::milliseconds(300)));
  rig.backend.release_stalls();
  ASSERT_TRUE(rig.backend.wait_for_requests("PUT", path, 2));

  const auto stored = wait_stored(id, [](const OrderedJson& s) { return s["llm_messages"].size() == 5; });
  ASSERT_TRUE(stored);
  // The newer body is the one kept.
  ASSERT_EQ((*stored)["llm_messages"].size(), 5u);
  EXPECT_EQ((*stored)["llm_messages"][4]["content"], "Second.");
  const auto puts = rig.backend.requests_to("PUT", path);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].target, target);
  EXPECT_EQ(puts[0].json()["llm_messages"].size(), 3u);
  EXPECT_EQ(puts[1].json()["llm_messages"].size(), 5u);
  // The sender gives the id up once its last store is answered.
  for (int i = 0; i < 500 && !state->pending_stores.lock()->empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(state->pending_stores.lock()->empty());
}

TEST_F(RunTaskTest, AFailedStoreIsLoggedAndChangesNothingElse) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  set_log_sink([&](const std::string& line) {
    std::lock_guard lock(lines_mutex);
    if (line.starts_with("[agent]")) lines.push_back(line);
  });
  rig.put_tokens(std::nullopt);  // signed out
  const std::vector<Json> messages = {
      Json{{"role", "system"}, {"content", "s"}},
      Json{{"role", "user"},
           {"content", Json::array({Json{{"type", "text"}, {"text", "look"}},
                                    Json{{"type", "image_url"},
                                         {"image_url", {{"url", "data:image/png;base64,AAA"}}}}})}},
  };
  save_conversation(rig.app, "id-1", "T", messages, "done");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard lock(lines_mutex);
      if (!lines.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(lines_mutex);
    EXPECT_EQ(lines,
              std::vector<std::string>{
                  "[agent] could not persist conversation id-1: Not signed in — sign in from Settings.\n"});
  }
  // The local copy keeps the image.
  EXPECT_EQ(state->conversations.lock()->at("id-1").messages, messages);

  // Signed in again, the stored form has the image replaced.
  rig.sign_in();
  save_conversation(rig.app, "id-1", "T", messages, "error");
  const auto stored = wait_stored("id-1", "error");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["llm_messages"][1]["content"][1],
            OrderedJson({{"text", "[image omitted]"}, {"type", "text"}}));
  EXPECT_EQ(state->conversations.lock()->at("id-1").messages, messages);
}

}  // namespace
}  // namespace kivo
