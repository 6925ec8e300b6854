// The account, sign-in and storage commands as the web UI calls them: through the dispatcher, with their
// replies written as JSON.
#include <string>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "app/dispatcher.h"
#include "support/backend_rig.h"
#include "support/fake_browser.h"
#include "support/ipc_client.h"

namespace kivo {
namespace {

using testing::BackendRig;
using testing::FakeBrowser;
using testing::invoke;

// Calls commands by name and compares the whole reply as one string, so key order and number
// format count as well as values. The fixture's constructor installs the dispatcher on the rig's
// app, call() sends a command through the rig's shell, and the fake browser on that shell plays
// the user during sign-in. The tests set up and look at the rig's backend directly. Steps inside a
// test build on each other: the account commands need the sign-in before them, and a deletion is
// proved by the list that follows it.
class BackendCommands : public ::testing::Test {
 protected:
  BackendCommands() { install_command_dispatcher(rig.app); }

  // The reply's compact JSON, or "error: {message}".
  std::string call(const std::string& command, Json args = Json::object()) {
    // A JSON text cannot begin with the word error, so a failed call can't be mistaken for a
    // successful reply. A command with nothing to answer shows up as "null".
    const auto outcome = invoke(rig.shell, command, std::move(args));
    return outcome.reply ? outcome.reply->dump() : "error: " + outcome.reply.error().message();
  }

  // Declared first because agent and browser are built from it. Members are destroyed in reverse
  // order, so the browser goes before the shell it uses.
  BackendRig rig;
  std::shared_ptr<AgentState> agent = rig.app.manage(std::make_shared<AgentState>());
  FakeBrowser browser{rig.shell};
};

TEST_F(BackendCommands, SignInThenTheAccountCommandsThenSignOut) {
  OrderedJson fixed = rig.backend.account();
  // The reset times are pinned because the expected replies below spell them out.
  fixed["usage"]["session"]["resets_at"] = "2030-01-01T05:00:00Z";
  fixed["usage"]["weekly"]["resets_at"] = "2030-01-07T00:00:00Z";
  rig.backend.set_account(fixed);
  const std::string account =
      R"({"email":"ada@example.com","name":"Ada","plan":{"id":"free","name":"Free"},"usage":)"
      R"({"session":{"pct_used":12.5,"resets_at":"2030-01-01T05:00:00Z"},)"
      R"("weekly":{"pct_used":40.0,"resets_at":"2030-01-07T00:00:00Z"}}})";
  // Being signed out is a normal answer for auth_status but an error for fetch_me.
  EXPECT_EQ(call("auth_status"), "null");
  EXPECT_EQ(call("fetch_me"), "error: Not signed in — sign in from Settings.");

  // An argument the command doesn't know must not make the call fail.
  EXPECT_EQ(call("google_sign_in", Json{{"ignored", 1}}), account);
  EXPECT_EQ(call("auth_status"), account);
  EXPECT_EQ(call("fetch_me"), account);
  EXPECT_EQ(call("fetch_usage"), R"({"session":{"pct_used":12.5,"resets_at":"2030-01-01T05:00:00Z"},)"
                                 R"("weekly":{"pct_used":40.0,"resets_at":"2030-01-07T00:00:00Z"}})");
  EXPECT_EQ(
      call("update_account_name", Json{{"name", nullptr}}),
      "error: invalid args `name` for command `update_account_name`: invalid type: null, expected a string");
  const std::string renamed = call("update_account_name", Json{{"name", "Grace"}});
  EXPECT_NE(renamed.find(R"("name":"Grace")"), std::string::npos) << renamed;

  EXPECT_EQ(call("auth_logout"), "null");
  // The count covers the whole test, so the sign-in must not have raised the event either.
  EXPECT_EQ(rig.signed_out_events(), 1u);
  EXPECT_EQ(call("auth_status"), "null");
}

TEST_F(BackendCommands, StorageCommandsAnswerRecordsAndNull) {
  rig.sign_in();
  rig.backend.put_conversation("run-1", OrderedJson{{"title", "T"},
                                                    {"status", "done"},
                                                    {"llm_messages", OrderedJson::array()},
                                                    {"transcript", OrderedJson::array({1})}});
  const std::string memory = rig.backend.add_memory("likes tea");

  const std::string list = call("list_conversations");
  // The time of the last update isn't known here, so the comparison stops where its value begins.
  EXPECT_TRUE(list.starts_with(R"([{"id":"run-1","title":"T","status":"done","updated_at":")")) << list;
  EXPECT_EQ(call("load_conversation", Json{{"id", "run-1"}}),
            R"({"id":"run-1","title":"T","status":"done","transcript":[1]})");
  EXPECT_EQ(call("delete_conversation", Json{{"id", "run-1"}}), "null");
  EXPECT_EQ(call("list_conversations"), "[]");
  EXPECT_EQ(call("load_conversation", Json{{"id", 7}}),
            "error: invalid args `id` for command `load_conversation`: invalid type: integer `7`, expected a "
            "string");

  const std::string memories = call("memory_list");
  EXPECT_TRUE(memories.starts_with(R"([{"id":")" + memory + R"(","content":"likes tea","created_at":")"))
      << memories;
  EXPECT_EQ(call("memory_delete", Json{{"id", memory}}), "null");
  EXPECT_EQ(call("memory_list"), "[]");
  // The id was deleted two calls earlier, so a repeated deletion is an error and not a silent
  // success.
  EXPECT_EQ(call("memory_delete", Json{{"id", memory}}), "error: memory not found");
}

}  // namespace
}  // namespace kivo
