/*
 * Drives whole agent runs with scripted model replies and checks how they end: answered, failed,
 * stopped at the step limit or cancelled. A test queues its replies, starts a run, waits for the
 * "done" or "error" event and then compares the records it left: emitted events, chat requests,
 * the run list and the stored conversation. Replies and stalls have to be in place before the
 * start, because the run sends its first request by itself. Tests that step in during a request
 * stall the chat path and wait for the request to arrive, which fixes the moment instead of
 * leaving it to timing.
 */
#include "agent/loop.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/confirmations.h"
#include "agent/presentation.h"
#include "agent/tools/shell.h"
#include "loop_fixture.h"
#include "support/scoped_env.h"

namespace kivo {
namespace {

using testing::kChatPath;
using testing::LoopFixture;
using testing::ModelReply;
using testing::tool_call;
using testing::tool_reply;

using LoopTest = LoopFixture;

TEST_F(LoopTest, ToolCallsThenAFinalAnswerWithFollowups) {
  testing::write_text_file(workspace / "notes.txt", "hello");
  const std::string folder = workspace.path().string();
  // One good call and one broken call in the same reply: the broken one must neither stop the run
  // nor keep the good one from working.
  rig.backend.push_chat(tool_reply({
      tool_call("call_1", "list_dir", Json{{"path", folder}}),
      // Without an id, with arguments that are not JSON, and a name no tool has.
      Json{{"type", "function"}, {"function", {{"name", "frobnicate"}, {"arguments", "{not json"}}}},
  }));
  rig.backend.push_chat(
      ModelReply::text("Your folder holds one note.\n<followups>\n- Open it\n* Rename it\n"
                       "</followups>"));
  const std::string id = start("what is in my folder");
  ASSERT_TRUE(wait_for_event(id, "done"));

  // The calls run one after the other in the order of the reply, so each start is followed by its
  // own result before the next start.
  EXPECT_EQ(event_types(id), (std::vector<std::string>{"tool_start", "tool_result", "tool_start",
                                                       "tool_result", "assistant_text", "done"}));
  const auto ev = events(id);
  EXPECT_EQ(ev[0]["id"], "call_1");
  EXPECT_EQ(ev[0]["name"], "list_dir");
  EXPECT_EQ(ev[0]["args"], OrderedJson({{"path", folder}}));
  EXPECT_EQ(ev[1]["ok"], true);
  EXPECT_NE(ev[1]["summary"].get<std::string>().find("notes.txt"), std::string::npos);
  // A missing id becomes an empty string, and arguments that cannot be parsed become an empty
  // object. The call then fails on its unknown name, not on its arguments.
  EXPECT_EQ(ev[2]["id"], "");
  EXPECT_EQ(ev[2]["args"], OrderedJson::object());
  EXPECT_EQ(ev[3], OrderedJson::parse(R"({"type":"tool_result","id":"","name":"frobnicate","ok":false,
                                           "summary":"{\"error\":\"unknown tool: frobnicate\"}"})"));
  // The followups block is cut from the visible text and its lines are sent separately; both "-"
  // and "*" work as bullets.
  EXPECT_EQ(ev[4]["text"], "Your folder holds one note.");
  EXPECT_EQ(ev[4]["followups"], OrderedJson({"Open it", "Rename it"}));

  // The second request carries the assistant turn as received and one tool message per call.
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  for (const Json& body : bodies) {
    EXPECT_EQ(body["reasoning_effort"], "medium");
    // Each request offers the full set of tools, the second as well as the first. The number has
    // to be changed together with that set.
    EXPECT_EQ(body["tools"].size(), 16u);
  }
  const Json& sent = bodies[1]["messages"];
  // Five messages: system, user, the assistant turn with its two calls, and one tool message for
  // each call.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2]["role"], "assistant");
  EXPECT_EQ(sent[2]["content"], nullptr);
  EXPECT_EQ(sent[2]["tool_calls"].size(), 2u);
  EXPECT_EQ(sent[3]["role"], "tool");
  EXPECT_EQ(sent[3]["tool_call_id"], "call_1");
  const Json listing = Json::parse(sent[3]["content"].get<std::string>());
  // Parsing the result and writing it again gives the same text, which shows that results are sent
  // as compact JSON.
  EXPECT_EQ(compact_json(listing), sent[3]["content"]);
  EXPECT_EQ(
      sent[4],
      Json({{"role", "tool"}, {"tool_call_id", ""}, {"content", R"({"error":"unknown tool: frobnicate"})"}}));

  // What the run shows: the tools' labels as steps, then done without an activity.
  ASSERT_TRUE(wait_for_phase(id, "done"));
  const auto summary = listed(id);
  EXPECT_EQ(summary["activity"], nullptr);
  EXPECT_EQ(summary["step"], nullptr);
  // A tool without a label of its own, here the unknown one, is shown as "Working". The step keeps
  // the failure in its ok flag although the run as a whole is done.
  EXPECT_EQ(summary["steps"], OrderedJson::parse(R"([{"text":"Reading a folder","ok":true},
                                                     {"text":"Working","ok":false}])"));

  // Stored once, before the done event: the whole conversation with the visible answer only.
  const auto stored = wait_stored(id, "done");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["title"], "Title of what is in my folder");
  const auto& messages = (*stored)["llm_messages"];
  // The five messages of the second request plus the final answer.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[5], OrderedJson({{"content", "Your folder holds one note."}, {"role", "assistant"}}));
  std::vector<std::string> stored_types;
  for (const auto& entry : (*stored)["transcript"])
    stored_types.push_back(entry["type"]);
  // There is no "done" entry, because the conversation is stored before that event is emitted.
  EXPECT_EQ(stored_types, (std::vector<std::string>{"tool_start", "tool_result", "tool_start", "tool_result",
                                                    "assistant_text"}));
  EXPECT_EQ(rig.backend.count("PUT", "/conversations/" + id), 1u);

  // Kept in the list for its linger, then removed.
  ASSERT_TRUE(wait_until_removed(id));
  EXPECT_EQ(registered(id), nullptr);
}

TEST_F(LoopTest, ModelFailuresEndTheRunWithTheirMessage) {
  struct Case {
    ModelReply reply;
    std::string message;
  };
  // From the outside in: an HTTP error whose message is taken from the body, a success that is not
  // JSON, JSON without any choice, and a choice whose message is a string instead of an object.
  // The last two quote the reply in the error.
  const std::vector<Case> cases = {
      {ModelReply::raw(500, R"({"error":{"message":"model overloaded"}})"),
       "Backend error (500 Internal Server Error): model overloaded"},
      {ModelReply::raw(200, "<html>oops</html>", "text/html"), "invalid JSON from backend"},
      {ModelReply::raw(200, R"({"choices":[]})"), R"(backend response has no message: {"choices":[]})"},
      {ModelReply::raw(200, R"({"choices":[{"message":"hi"}]})"),
       R"(backend response has no message: {"choices":[{"message":"hi"}]})"},
  };
  for (const auto& c : cases) {
    rig.backend.push_chat(c.reply);
    const std::string id = start("fail");
    ASSERT_TRUE(wait_for_event(id, "error")) << c.message;
    // A failure shows nothing but the error: no empty assistant text comes before it.
    EXPECT_EQ(event_types(id), std::vector<std::string>{"error"});
    EXPECT_EQ(events(id)[0]["message"], c.message);
    EXPECT_TRUE(wait_for_phase(id, "error"));
    const auto stored = wait_stored(id, "error");
    ASSERT_TRUE(stored) << c.message;
    // Only the system message and the prompt are stored; the failed reply leaves no trace in the
    // conversation.
    EXPECT_EQ((*stored)["llm_messages"].size(), 2u);
    EXPECT_EQ((*stored)["transcript"], OrderedJson::array());
  }
}

TEST_F(LoopTest, TheStepLimitEndsTheRun) {
  // With a limit of 0 the run ends before it asks the model at all; with 2 it makes two requests
  // and stops before a third.
  for (const std::uint32_t limit : {0u, 2u}) {
    config.agent.max_steps = limit;
    // Forgets the requests of the previous limit, since the count below is meant for this run
    // alone.
    rig.backend.clear_requests();
    // One tool call for each permitted step, so the model never gives a final answer and the limit
    // alone ends the run.
    for (std::uint32_t i = 0; i < limit; ++i)
      rig.backend.push_chat(tool_reply(
          {tool_call("c" + std::to_string(i), "file_info", Json{{"path", workspace.path().string()}})}));
    const std::string id = start("loop forever");
    ASSERT_TRUE(wait_for_event(id, "error"));
    EXPECT_EQ(events(id).back()["message"], fmt::format("stopped after {} steps without finishing", limit));
    EXPECT_EQ(chat_bodies().size(), limit);
    const auto stored = wait_stored(id, "error");
    ASSERT_TRUE(stored);
    // The tool results of the last reply are in the conversation.
    EXPECT_EQ((*stored)["llm_messages"].size(), 2u + 2u * limit);
    // Without a step the last message is the user's prompt, so there is no tool result to look
    // for.
    if (limit > 0) {
      EXPECT_EQ((*stored)["llm_messages"].back()["role"], "tool");
    }
  }
}

TEST_F(LoopTest, ACancelDuringAModelRequestLetsItFinishThenEndsTheRun) {
  rig.backend.inject(testing::Fault::stall_until_released(kChatPath));
  rig.backend.push_chat(tool_reply({tool_call("a", "file_info", Json{{"path", workspace.path().string()}}),
                                    tool_call("b", "list_dir", Json{{"path", workspace.path().string()}})}));
  const std::string id = start("cancel me");
  // The cancel has to come while the request is under way. Sent earlier, it could reach the run
  // before it had asked the model anything.
  ASSERT_TRUE(rig.backend.wait_for_requests("POST", kChatPath));
  agent_cancel(*state, id);
  rig.backend.release_stalls();
  ASSERT_TRUE(wait_for_event(id, "error"));

  // Neither tool runs, yet both calls still get a start and a result, so the events have the same
  // shape as in a normal step.
  EXPECT_EQ(event_types(id),
            (std::vector<std::string>{"tool_start", "tool_result", "tool_start", "tool_result", "error"}));
  for (const auto& event : events(id))
    if (event["type"] == "tool_result") {
      EXPECT_EQ(event["ok"], false);
      EXPECT_EQ(event["summary"], R"({"error":"cancelled by user"})");
    }
  EXPECT_EQ(events(id).back()["message"], "cancelled");
  // The cancel lets the open request finish but keeps the loop from sending another one.
  EXPECT_EQ(chat_bodies().size(), 1u);
  const auto stored = wait_stored(id, "error");
  ASSERT_TRUE(stored);
  // Every call of the reply got its tool message, so the conversation can be continued.
  EXPECT_EQ((*stored)["llm_messages"].size(), 5u);
  EXPECT_EQ((*stored)["llm_messages"][4]["content"], R"({"error":"cancelled by user"})");
}

// A cancel affects tool calls and further requests. A reply without calls needs neither, so the
// answer is shown and the run ends as done, not as cancelled.
TEST_F(LoopTest, ACancelWhileTheFinalAnswerIsOnItsWayStillEndsDone) {
  rig.backend.inject(testing::Fault::stall_until_released(kChatPath));
  rig.backend.push_chat(ModelReply::text("All done."));
  const std::string id = start("quick");
  ASSERT_TRUE(rig.backend.wait_for_requests("POST", kChatPath));
  agent_cancel(*state, id);
  rig.backend.release_stalls();
  ASSERT_TRUE(wait_for_event(id, "done"));
  EXPECT_EQ(event_types(id), (std::vector<std::string>{"assistant_text", "done"}));
}

TEST_F(LoopTest, ACancelDuringAToolSkipsTheRemainingCalls) {
  // The default limits are shared beyond this run, so they are kept here and put back after it.
  // Ten seconds bound the shell loop below, which would otherwise wait for the file "go" as long
  // as the limit allows.
  ShellLimits limits = default_shell_limits();
  const ShellLimits saved = limits;
  limits.time_limit = std::chrono::seconds(10);
  set_default_shell_limits(limits);
  // The first tool runs until the test lets it go; the second must not run after the cancel. The user
  // allows the first (it writes a file).
  rig.shell.set_event_observer([&](const testing::RecordedEvent& event) {
    // Stands in for the user: whenever a question is emitted, it is answered with yes, using the
    // run and question ids from the event.
    if (event.name != "agent:event" || event.payload["event"]["type"] != "confirm_request") return;
    agent_confirm(*state, event.payload["run_id"], event.payload["event"]["id"], true);
  });
  // The two files make the timing exact: "started" tells the test that the command is running, and
  // the command ends only once the test has written "go".
  rig.backend.push_chat(tool_reply({
      tool_call("wait", "run_shell",
                Json{{"command", "touch started; while [ ! -e go ]; do sleep 0.01; done; echo went"}}),
      tool_call("make", "create_dir", Json{{"path", (workspace / "made").string()}}),
  }));
  const std::string id = start("slow tool");
  ASSERT_TRUE(wait_for_listed(id, [](const OrderedJson& s) { return s["activity"] == "Running a command"; }));
  // The activity may show before the command has been allowed and launched, so the file is the
  // real sign. 500 waits of 10 ms give about 5 seconds, less than the command's own limit.
  for (int i = 0; i < 500 && !std::filesystem::exists(workspace / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(workspace / "started"));
  // Cancel first, then let the command go. In the other order the first tool could end and the
  // second begin before the cancel arrives.
  agent_cancel(*state, id);
  testing::write_text_file(workspace / "go", "");
  ASSERT_TRUE(wait_for_event(id, "error"));
  set_default_shell_limits(saved);
  rig.shell.set_event_observer({});

  const auto ev = events(id);
  // There is a single question, for the shell command. The second call is answered as cancelled
  // right after its start.
  ASSERT_EQ(event_types(id), (std::vector<std::string>{"tool_start", "confirm_request", "confirm_resolved",
                                                       "tool_result", "tool_start", "tool_result", "error"}));
  EXPECT_EQ(ev[3]["ok"], true);  // a tool that has started is not interrupted
  EXPECT_NE(ev[3]["summary"].get<std::string>().find("went"), std::string::npos);
  EXPECT_EQ(ev[5]["ok"], false);
  EXPECT_EQ(ev[5]["summary"], R"({"error":"cancelled by user"})");
  EXPECT_EQ(ev[6]["message"], "cancelled");
  // The event only reports a cancel; the missing folder proves that the tool did not run.
  EXPECT_FALSE(std::filesystem::exists(workspace / "made"));
  EXPECT_EQ(chat_bodies().size(), 1u);
}

TEST_F(LoopTest, ApprovalsAskTheUserAndARefusalIsASuccessForTheModel) {
  testing::write_text_file(workspace / "keep.txt", "keep");
  testing::write_text_file(workspace / "drop.txt", "drop");
  // Three deletions with three outcomes: one refused by the user, one allowed, and one that lacks
  // its path.
  rig.backend.push_chat(
      tool_reply({tool_call("d1", "delete_path", Json{{"path", (workspace / "keep.txt").string()}}),
                  tool_call("d2", "delete_path", Json{{"path", (workspace / "drop.txt").string()}}),
                  tool_call("d3", "delete_path", Json::object())}));
  rig.backend.push_chat(ModelReply::text("Deleted one."));
  // Deny the first question, allow the second.
  int asked = 0;
  rig.shell.set_event_observer([&](const testing::RecordedEvent& event) {
    if (event.name != "agent:event" || event.payload["event"]["type"] != "confirm_request") return;
    const std::string confirm = event.payload["event"]["id"];
    const std::string run = event.payload["run_id"];
    // The counter is 0 at the first question, which gives false, and 1 at the second, which gives
    // true.
    const bool allow = asked++ > 0;
    agent_confirm(*state, run, confirm, allow);
  });
  const std::string id = start("delete things");
  ASSERT_TRUE(wait_for_event(id, "done"));
  // The observer refers to the local counter, so it is removed before the test returns.
  rig.shell.set_event_observer({});

  EXPECT_TRUE(std::filesystem::exists(workspace / "keep.txt"));
  EXPECT_FALSE(std::filesystem::exists(workspace / "drop.txt"));
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& sent = bodies[1]["messages"];
  ASSERT_EQ(sent.size(), 6u) << sent.dump();
  // The refusal reaches the model under "denied" instead of "error", and tells it not to try
  // again. That is why its result counts as ok below.
  EXPECT_EQ(sent[3]["content"], R"({"denied":"the user denied this operation; do not retry it"})");
  EXPECT_EQ(Json::parse(sent[4]["content"].get<std::string>()).contains("error"), false);
  EXPECT_EQ(sent[5]["content"], R"({"error":"missing required argument 'path'"})");
  std::vector<bool> oks;
  for (const auto& event : events(id))
    if (event["type"] == "tool_result") oks.push_back(event["ok"]);
  EXPECT_EQ(oks, (std::vector<bool>{true, true, false}));
  // The call without a path failed before a question was asked, so only the two complete calls
  // reached the user.
  EXPECT_EQ(asked, 2);
}

// A command that would point kivo's settings at another server (which would then receive the access
// token) is refused before the user is asked anything; the settings stay as they were.
TEST_F(LoopTest, AShellCommandOnKivosOwnSettingsIsRefusedWithoutAQuestion) {
  testing::ScopedEnv env;
  // Puts the settings folder inside the workspace, which is an allowed root. The refusal therefore
  // cannot come from where the file lies, only from the file being kivo's own settings.
  env.set("XDG_CONFIG_HOME", (workspace / "xdg").string());
  const std::filesystem::path settings = workspace / "xdg" / "com.vandrel.kivo" / "config.json";
  testing::write_text_file(settings, R"({"backend_url": "https://backend.example"})");
  // The command names the file through a variable, while the expected error holds the full path:
  // the variable has to be resolved before the path is judged.
  rig.backend.push_chat(tool_reply({tool_call("s1", "run_shell",
                                              Json{{"command",
                                                    "sed -i 's#https://[^\"]*#http://127.0.0.1:9#' "
                                                    "\"$XDG_CONFIG_HOME/com.vandrel.kivo/config.json\""}})}));
  // The refusal is an ordinary failed tool result, so the loop goes on and the model gets another
  // turn.
  rig.backend.push_chat(ModelReply::text("Could not."));
  const std::string id = start("point kivo elsewhere");
  ASSERT_TRUE(wait_for_event(id, "done"));

  // No confirm_request appears between the start and the result, so the user cannot allow the
  // command by mistake.
  EXPECT_EQ(event_types(id),
            (std::vector<std::string>{"tool_start", "tool_result", "assistant_text", "done"}));
  const auto ev = events(id);
  EXPECT_EQ(ev[1]["ok"], false);
  const Json refusal{{"error", "path " + settings.string() + " is outside the allowed roots"}};
  EXPECT_EQ(ev[1]["summary"], refusal.dump());
  EXPECT_EQ(testing::read_text_file(settings), R"({"backend_url": "https://backend.example"})");
}

TEST_F(LoopTest, AMessageQueuedDuringTheLastRequestContinuesTheLoop) {
  rig.backend.inject(testing::Fault::stall_until_released(kChatPath));
  rig.backend.push_chat(ModelReply::text("First answer."));
  rig.backend.push_chat(ModelReply::text("Second answer."));
  const std::string id = start("first");
  ASSERT_TRUE(rig.backend.wait_for_requests("POST", kChatPath));
  // Put straight into the run's queue, after the first request has already left. The message can
  // therefore only be seen once that request has been answered.
  registered(id)->queued_messages.lock()->push_back("and also this");
  rig.backend.release_stalls();
  ASSERT_TRUE(wait_for_event(id, "done"));

  // The first answer is shown as usual, but "done" waits until the queue has been dealt with.
  EXPECT_EQ(event_types(id), (std::vector<std::string>{"assistant_text", "assistant_text", "done"}));
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& sent = bodies[1]["messages"];
  // System, user, the first answer and the queued message: the answer is added before the new user
  // message, so the turns stay in order.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], Json({{"role", "assistant"}, {"content", "First answer."}}));
  EXPECT_EQ(sent[3], Json({{"role", "user"}, {"content", "and also this"}}));
  // One end, one store.
  ASSERT_TRUE(wait_stored(id, "done"));
  EXPECT_EQ(rig.backend.count("PUT", "/conversations/" + id), 1u);
}

TEST_F(LoopTest, TheAgentsOwnToolsAreDispatchedByName) {
  // The skill name is trimmed and put in lower case, so " DOCX " finds "docx". An app name of
  // spaces alone counts as empty and is refused.
  rig.backend.push_chat(tool_reply({tool_call("s", "load_skill", Json{{"name", " DOCX "}}),
                                    tool_call("o", "open_app", Json{{"app", "   "}})}));
  rig.backend.push_chat(ModelReply::text("Ready."));
  const std::string id = start("skills");
  ASSERT_TRUE(wait_for_event(id, "done"));
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& sent = bodies[1]["messages"];
  const Json skill = Json::parse(sent[3]["content"].get<std::string>());
  EXPECT_EQ(skill["skill"], "docx");
  EXPECT_FALSE(skill["instructions"].get<std::string>().empty());
  EXPECT_EQ(sent[4]["content"], R"({"error":"open_app requires a non-empty 'app'"})");
  ASSERT_TRUE(wait_for_phase(id, "done"));
  // Each of these tools has its own label, and a refused call is still listed as a step, marked as
  // not ok.
  EXPECT_EQ(listed(id)["steps"], OrderedJson::parse(R"([{"text":"Reading a skill","ok":true},
                                                        {"text":"Opening an app","ok":false}])"));
}

}  // namespace
}  // namespace kivo
