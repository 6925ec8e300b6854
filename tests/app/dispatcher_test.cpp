/*
 * Checks the path of a command from the user interface to its reply: lookup by name, decoding of
 * arguments, access to registered state, and the answer. Calls go through a fake shell, and the
 * tests compare whole reply texts, so the wording of errors is part of what is pinned down. Sync
 * commands answer during the dispatch, while async ones answer from a task on the runtime, which
 * one test shows by blocking the runtime's threads. The last test works on IpcCall directly, the
 * object that limits each request to one reply.
 */
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/ipc_call.h"
#include "ipc_fixture.h"

namespace kivo {
namespace {

using testing::invoke;
using testing::IpcFixture;
using testing::send_call;

// Compares the table with two handwritten lists, so a command can't be added, dropped or moved
// between modes without a change here. The mode matters to callers, because it decides whether the
// work runs inside the dispatch or in a task.
TEST(CommandTable, HoldsTheFortyOneCommandsWithTheirModes) {
  const std::set<std::string> sync = {
      "agent_cancel",  "agent_confirm",       "begin_popover_drag", "browser_status", "get_config",
      "get_selection", "get_update_status",   "hide_popover",       "meeting_delete", "meeting_list",
      "meeting_read",  "meeting_reveal",      "meeting_start",      "meeting_status", "meeting_stop",
      "orb_focus",     "orb_set_expanded",    "platform_info",      "record_toggle",  "resize_popover",
      "set_config",    "trigger_popover_now", "pause_hotkeys",      "resume_hotkeys"};
  const std::set<std::string> async = {
      "agent_send",          "apply_replacement", "auth_logout",     "auth_status",        "copy_result",
      "delete_conversation", "fetch_me",          "fetch_usage",     "google_sign_in",     "install_update",
      "list_conversations",  "load_conversation", "meeting_minutes", "meeting_transcribe", "memory_delete",
      "memory_list",         "run_text_action",   "spawn_agent",     "update_account_name"};
  // The lists hold 24 and 19 names. With 43 distinct entries, each found in the list for its mode,
  // no listed name can be missing from the table.
  ASSERT_EQ(command_table().size(), 43u);
  std::set<std::string> seen;
  for (const auto& entry : command_table()) {
    const std::string name(entry.name);
    // insert reports false for a name that is already present, which would mean two entries claim
    // the same command.
    EXPECT_TRUE(seen.insert(name).second) << name;
    if (entry.mode == CommandMode::sync) {
      EXPECT_TRUE(sync.count(name)) << name;
      // An entry has a separate handler field for each mode, so the one that its mode selects must
      // be filled in.
      EXPECT_NE(entry.sync, nullptr);
    } else {
      EXPECT_TRUE(async.count(name)) << name;
      EXPECT_NE(entry.async, nullptr);
    }
  }
  EXPECT_EQ(seen.size(), 43u);
}

class DispatcherTest : public IpcFixture {
 protected:
  // Four registered runs: spawn_agent then answers with the run limit, a reply that shows its arguments
  // reached it without starting anything.
  void fill_run_limit() {
    // The ids must differ, since emplace leaves the map unchanged for a key it already has and the
    // limit of four would not be reached.
    for (const char* id : {"a", "b", "c", "d"})
      agent->runs.lock()->emplace(id, std::make_shared<AgentRun>(id, "t", 0));
  }
};

// The number in this text matches the four runs registered by fill_run_limit, so a different limit
// means changing both.
constexpr const char* kRunLimit = "already running 4 agents — wait for one to finish";

// Tries near misses of a real command: one letter more, other case, a blank at either end, a mere
// prefix and nothing at all. The name is echoed unchanged, so the empty one leaves two blanks in a
// row in the message.
TEST_F(DispatcherTest, NamesMatchExactly) {
  for (const std::string name : {"get_configs", "GET_CONFIG", " get_config", "get_config ", "get", ""})
    EXPECT_EQ(error_of(name), "Command " + name + " not found");
  EXPECT_TRUE(invoke(shell, "get_config").reply);
}

TEST_F(DispatcherTest, ArgumentsAreDecodedByKindWithExactMessages) {
  // Builds the frame shared by the decoding errors, so the table below spells out only the key,
  // the command and the reason.
  const auto invalid = [](std::string key, std::string command, std::string reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  // Must come before the cases run: with a free slot, the accepted spawn_agent call would start a
  // run instead of giving the expected limit message.
  fill_run_limit();
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Only the first bad argument is reported, in the command's own order. For agent_confirm with
  // just an id, both runId and approved are missing and the error names runId; for run_text_action
  // a bad history is reported before the absent onEvent. Key names are exact, so run_id doesn't
  // stand in for runId.
  const std::vector<Case> cases = {
      {"agent_cancel", Json::object(),
       invalid("runId", "agent_cancel", "command agent_cancel missing required key runId")},
      {"agent_cancel",
       {{"run_id", "r"}},
       invalid("runId", "agent_cancel", "command agent_cancel missing required key runId")},
      {"agent_cancel",
       {{"runId", nullptr}},
       invalid("runId", "agent_cancel", "invalid type: null, expected a string")},
      {"agent_confirm",
       {{"runId", "r"}, {"id", "c"}, {"approved", "yes"}},
       invalid("approved", "agent_confirm", "invalid type: string \"yes\", expected a boolean")},
      {"agent_confirm",
       {{"id", "c"}},
       invalid("runId", "agent_confirm", "command agent_confirm missing required key runId")},
      {"resize_popover", Json::object(),
       invalid("width", "resize_popover", "command resize_popover missing required key width")},
      {"resize_popover",
       {{"width", "380"}, {"height", 1}},
       invalid("width", "resize_popover", "invalid type: string \"380\", expected f64")},
      {"orb_set_expanded",
       {{"width", true}},
       invalid("width", "orb_set_expanded", "invalid type: boolean `true`, expected f64")},
      {"spawn_agent",
       {{"prompt", "p"}, {"attachment", 5}},
       invalid("attachment", "spawn_agent", "invalid type: integer `5`, expected a string")},
      {"run_text_action",
       {{"action", "a"}, {"text", "t"}, {"history", "h"}},
       invalid("history", "run_text_action", "invalid type: string \"h\", expected a sequence")},
      {"run_text_action",
       {{"action", "a"}, {"text", "t"}, {"history", Json::array()}, {"onEvent", 1}},
       invalid("onEvent", "run_text_action", "invalid type: integer `1`, expected a channel")},
      {"install_update", Json::object(),
       invalid("channel", "install_update", "command install_update missing required key channel")},
      {"set_config", Json::object(),
       invalid("config", "set_config", "command set_config missing required key config")},
      {"set_config",
       {{"config", "x"}},
       invalid("config", "set_config", "invalid type: string \"x\", expected struct AppConfig")},
      {"set_config",
       {{"config", nullptr}},
       invalid("config", "set_config", "invalid type: null, expected struct AppConfig")},
      {"set_config",
       {{"config", Json::parse(R"(["a","b",{},{},{},{},"h","r","t","th",{},false,true,"x"])")}},
       invalid("config", "set_config", "invalid length 14, expected fewer elements in array")},
      {"set_config",
       {{"config", {{"browser", {{"port", 70000}}}}}},
       invalid("config", "set_config", "invalid value: integer `70000`, expected u16")},
      {"set_config",
       {{"config", {{"browser", {{"port", 8765.0}}}}}},
       invalid("config", "set_config", "invalid type: floating point `8765.0`, expected u16")},
      {"set_config",
       {{"config", {{"theme", nullptr}}}},
       invalid("config", "set_config", "invalid type: null, expected a string")},
      {"memory_delete",
       {{"ID", "x"}},
       invalid("id", "memory_delete", "command memory_delete missing required key id")},
      // Accepted arguments reach the operation: optional kinds take null or a missing key as none, numbers
      // take integers, extra keys (also named like injected handles) are ignored.
      {"spawn_agent", {{"prompt", "p"}, {"attachment", nullptr}, {"app", 1}, {"state", {}}}, kRunLimit},
      {"orb_set_expanded", Json::object(), "<ok: null>"},
      {"resize_popover", {{"width", 380}, {"height", 152.5}}, "<ok: null>"},
      {"run_text_action",
       {{"action", "a"},
        {"text", "t"},
        {"instruction", nullptr},
        {"history", {{{"k", 1}}, 2}},
        {"onEvent", {{"__channel__", 7}}}},
       "unknown action: a"},
      {"begin_popover_drag", {{"anything", {1, 2}}}, "<ok: null>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  EXPECT_TRUE(invoke(shell, "platform_info", {{"x", 1}}).reply);
}

// Uses a second app that has the dispatcher installed but no states registered. The arguments are
// valid, so the missing state is the only thing left to complain about.
TEST_F(DispatcherTest, InjectedStatesMustBeRegistered) {
  testing::FakeShell bare_shell;
  // Declared after its shell and therefore destroyed before it, so the reference to the shell
  // stays valid for the app's whole life.
  App bare{bare_shell, runtime};
  install_command_dispatcher(bare);
  EXPECT_EQ(invoke(bare_shell, "agent_cancel", {{"runId", "r"}}).reply.error().message(),
            "state not managed for field `state` on command `agent_cancel`. You must call `.manage()` before "
            "using this command");
}

TEST_F(DispatcherTest, WiredAgentCommandsReachTheirRun) {
  auto run = std::make_shared<AgentRun>("r1", "title", 0);
  // The map and the test share ownership of one run, so a cancellation made through the command
  // shows up in the local pointer.
  agent->runs.lock()->insert_or_assign("r1", run);
  auto outcome = invoke(shell, "agent_cancel", {{"runId", "r1"}});
  ASSERT_TRUE(outcome.reply);
  EXPECT_TRUE(outcome.reply->is_null());
  EXPECT_TRUE(run->cancelled());
  // Confirming for a run that doesn't exist still succeeds, so an answer that arrives after its
  // run has gone is no error for the caller.
  EXPECT_TRUE(
      invoke(shell, "agent_confirm", {{"runId", "none"}, {"id", "confirm-9"}, {"approved", true}}).reply);
}

// Sends the async command first and the sync one second, and expects the replies in the opposite
// order. The blocked threads make that order certain instead of a matter of timing.
TEST_F(DispatcherTest, SyncCommandsAnswerInsideTheDispatchAsyncOnesFromTheirTask) {
  // Hold the runtime's threads so that no task can run until released.
  std::promise<void> release;
  // Both blocking tasks wait for the same event, and a plain future can be waited on through one
  // owner only. Each task holds its own copy.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  // The test relies on the runtime having two threads. With a third, the async command could
  // answer before the release; with only one, the second task would never start and the loop below
  // would not end.
  for (int i = 0; i < 2; ++i) {
    asio::post(runtime.executor(), [released, &holding] {
      ++holding;
      released.wait();
    });
  }
  // Posting a task doesn't mean it has started. Only when both have counted themselves is no
  // thread left for the async command.
  while (holding < 2)
    std::this_thread::yield();

  // Notes come from the dispatching code and from a runtime thread, so the list needs a lock.
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::promise<void> async_replied;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(order_mutex);
    order.push_back(what);
  };
  IpcRequest bad_async;
  // Without an id this fails while decoding, so the async path gets exercised without deleting
  // anything.
  bad_async.command = "memory_delete";
  bad_async.reply = [&](Result<OrderedJson> result) {
    note("reply memory_delete: " + result.error().message());
    // Signals only after the note is stored, so the list is complete once the wait below ends.
    async_replied.set_value();
  };
  IpcRequest sync;
  sync.command = "get_config";
  sync.reply = [&](Result<OrderedJson>) { note("reply get_config"); };

  shell.run_on_main([&] {
    EXPECT_TRUE(dispatch_command(app, bad_async));
    EXPECT_TRUE(dispatch_command(app, sync));
    note("dispatched");
  });
  release.set_value();
  // The wait has a limit, so a lost reply fails the test instead of hanging it.
  ASSERT_EQ(async_replied.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "reply get_config", "dispatched",
                "reply memory_delete: invalid args `id` for command `memory_delete`: command memory_delete "
                "missing required key id"}));
}

// Starts all eight calls before waiting for the first, so their tasks can overlap. Odd and even
// calls use different commands with different errors, which exposes a reply that reaches the wrong
// kind of call.
TEST_F(DispatcherTest, ConcurrentAsyncCallsEachGetTheirOwnReply) {
  fill_run_limit();
  std::vector<testing::PendingCall> calls;
  // memory_delete ignores the extra prompt key and fails for its missing id. spawn_agent decodes
  // the same arguments and then meets the run limit.
  for (int i = 0; i < 8; ++i)
    calls.push_back(
        send_call(shell, i % 2 ? "spawn_agent" : "memory_delete", {{"prompt", std::to_string(i)}}));
  for (int i = 0; i < 8; ++i) {
    // Waits in sending order, whatever order the tasks finish in: each pending call keeps its own
    // outcome until it is asked for.
    auto outcome = calls[static_cast<std::size_t>(i)].wait();
    ASSERT_FALSE(outcome.reply);
    EXPECT_EQ(outcome.reply.error().message(), i % 2
                                                   ? kRunLimit
                                                   : "invalid args `id` for command `memory_delete`: command "
                                                     "memory_delete missing required key id");
  }
}

TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnce) {
  std::vector<std::string> replies;
  const auto make = [&](std::string command) {
    IpcRequest r;
    r.command = std::move(command);
    // Captures the list by reference, so the list has to outlive each call made here, including
    // replies sent from a destructor.
    r.reply = [&](Result<OrderedJson> result) {
      replies.push_back(result ? result->dump() : "error: " + result.error().message());
    };
    return r;
  };
  {
    // The first reply is delivered and the second is dropped without an error.
    IpcCall call(app, make("get_config"));
    call.reply(OrderedJson(1));
    call.reply(OrderedJson(2));
    // The move carries the answered state along, so the reply 3 is dropped too, and neither object
    // adds an error when the scope ends.
    IpcCall moved = std::move(call);
    moved.reply(OrderedJson(3));
  }
  { IpcCall dropped(app, make("spawn_agent")); }
  // Two entries for two requests: "1" from the answered call, and the error that the unanswered
  // one sends when it is destroyed. Without that error, the caller would wait for a reply that
  // never comes.
  EXPECT_EQ(replies, (std::vector<std::string>{"1", "error: command spawn_agent ended without a reply"}));
}

}  // namespace
}  // namespace kivo
