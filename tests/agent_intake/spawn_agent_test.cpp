/*
 * Checks how a request to start an agent becomes a registered run: the title and task text taken
 * from the request, the messages built from settings and remembered facts, and the spawn_agent
 * command that ties them together. The first tests call the text helpers directly; the later ones
 * mostly send commands through the dispatcher and read back what the shell, the backend and the
 * agent state recorded. Tests that expect facts sign in first, because remembered_facts gives an
 * empty list otherwise. Faults, scripted replies and timings have to be set before the command
 * that is to meet them.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/intake.h"
#include "agent/run_claims.h"
#include "agent/runs.h"
#include "agent/system_prompt.h"
#include "intake_fixture.h"
#include "support/async.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::IntakeFixture;

// Takes a whole string because std::string(n, c) repeats a single byte, while a character such as
// é is two bytes in UTF-8. Zero or negative times give an empty string.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(RunTitle, FirstNonBlankLineTrimmedAndCut) {
  // 48 characters is the longest title kept whole. A 49th is replaced by the ellipsis, so a cut
  // title has 49 characters, and white space around the line is removed before counting.
  const std::string forty_eight(48, 'x');
  struct Case {
    std::string prompt;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"\n   \n  Rename the photos  \nand then more", "Rename the photos"},
      {"\r\n\t\r\nSort my downloads\r\nplease", "Sort my downloads"},
      {forty_eight, forty_eight},
      {forty_eight + "y", forty_eight + "…"},
      {"  " + forty_eight + "  ", forty_eight},
      // Characters, not bytes: 48 of these are 96 bytes.
      {repeat("é", 49), repeat("é", 48) + "…"},
      {"\u3000Résumé\u00a0\n", "Résumé"},  // Unicode white space is trimmed too
      {"", "Task"},
      {" \n\t\r\n \u2003", "Task"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_title_from_prompt(c.prompt), c.title) << c.prompt;
}

// A blank attachment counts as none, but one with text is passed on untouched: neither function
// trims the prompt or the selection, so their outer spaces and the final newline reach the model.
TEST(TaskText, AttachmentOnlyWhenNotBlank) {
  EXPECT_EQ(effective_attachment(std::nullopt), std::nullopt);
  EXPECT_EQ(effective_attachment(" \n\t\u00a0"), std::nullopt);
  EXPECT_EQ(effective_attachment(" text "), std::optional<std::string>(" text "));
  EXPECT_EQ(task_text(" fix this ", std::nullopt), " fix this ");
  EXPECT_EQ(task_text(" fix this ", " the text\n"),
            " fix this \n\nThe user has this text selected in their app; treat it as the subject of the task:"
            "\n\n the text\n");
}

TEST_F(IntakeFixture, NewRunMessagesHoldFoldersFactsAndTheOfficeSection) {
  AppConfig config = app_config_default();
  config.agent.unrestricted_filesystem = false;
  config.agent.allowed_roots = {"/srv/data"};
  config.profile.role = "Accountant";
  const RunFolders folders = run_folders(config);
  // The settings name only /srv/data; the output folder is added behind it as a second root. The
  // order matters, since the prompt lists the roots in the same sequence, joined by a comma.
  EXPECT_EQ(folders.allowed_roots, (std::vector<fs::path>{"/srv/data", home() / "kivo"}));
  EXPECT_EQ(folders.output_dir, home() / "kivo");
  EXPECT_EQ(folders.scratchpad_dir, home() / ".kivo" / "scratchpad");
  EXPECT_EQ(folders.backups_dir, home() / ".kivo" / "backups");

  const auto messages =
      new_run_messages(config, folders, {"Lives in Porto", "Likes tables"}, "the task", "excel");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "the task"}}));
  const std::string system = messages[0]["content"];
  // Fragments are checked one by one so that the wording around them can change. For the date only
  // the fixed start of the line is compared, as the rest depends on the day of the test.
  for (const std::string& part : std::vector<std::string>{
           "inside the allowed roots: /srv/data, " + (home() / "kivo").string() + ".",
           "default folder: " + (home() / "kivo").string() + " (",
           "in " + (home() / ".kivo" / "scratchpad").string() + ". Never", "## Skills you can load on demand",
           "\n\n## About this user\n\n- Role: Accountant\n",
           "\n\n## Things you remember about this user\n\n- Lives in Porto\n- Likes tables\n",
           std::string("- Today is ")}) {
    EXPECT_NE(system.find(part), std::string::npos) << part;
  }
  // The Office section comes last, after the remembered facts.
  const std::string excel(*office_context_section("excel"));
  // Compares the tail of the prompt with the section, so any text added after it fails the test.
  EXPECT_EQ(system.substr(system.size() - excel.size()), excel);

  const auto word = new_run_messages(config, folders, {}, "t", "word")[0]["content"].get<std::string>();
  EXPECT_NE(word.find("## Active context: the user's OPEN Word document"), std::string::npos);
  // The app name has to match exactly. A capital letter or a space before or after it gives a
  // prompt without the section, not an error.
  for (const char* other : {"Word", " word", "excel "}) {
    const auto plain = new_run_messages(config, folders, {}, "t", other)[0]["content"].get<std::string>();
    EXPECT_EQ(plain.find("## Active context"), std::string::npos) << other;
  }
  EXPECT_EQ(new_run_messages(config, folders, {}, "t", std::nullopt)[0]["content"].get<std::string>().find(
                "## Active context"),
            std::string::npos);
}

// A missing sign-in, an error reply and a timeout all give an empty list, so the caller needs no
// error path for facts. Facts that do arrive keep the backend's order and their own spaces.
TEST_F(IntakeFixture, RememberedFactsInOrderOrNoneAfterTheWait) {
  EXPECT_TRUE(testing::run_task(rig.runtime, remembered_facts(rig.app)).empty()) << "not signed in";

  rig.sign_in();
  rig.backend.add_memory("Prefers German");
  rig.backend.add_memory("  Works nights ");
  EXPECT_EQ(testing::run_task(rig.runtime, remembered_facts(rig.app)),
            (std::vector<std::string>{"Prefers German", "  Works nights "}));

  rig.backend.inject(testing::Fault::reply(500, R"({"error": {"message": "down"}})", "/memory"));
  EXPECT_TRUE(testing::run_task(rig.runtime, remembered_facts(rig.app)).empty());

  // A backend that does not answer: the wait ends with nothing while the request still hangs.
  agent->timings.memories_wait = std::chrono::milliseconds(100);
  rig.backend.inject(testing::Fault::stall_until_released("/memory"));
  EXPECT_TRUE(testing::run_task(rig.runtime, remembered_facts(rig.app)).empty());
  // The timeout only ended the waiting, so the request is let go here to finish.
  rig.backend.release_stalls();
}

TEST_F(IntakeFixture, SpawnAgentAnnouncesAndRegistersTheRun) {
  rig.sign_in();
  rig.backend.add_memory("fact");
  // The blank attachment and the null officeApp both stand for "not given": the command accepts
  // them, and the attachment is announced as null below.
  const auto outcome = call("spawn_agent", Json{{"prompt", "\n  Rename the photos \nin Pictures"},
                                                {"attachment", " \n\t"},
                                                {"officeApp", nullptr}});
  ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
  ASSERT_TRUE(outcome.reply->is_string());
  const std::string run_id = *outcome.reply;
  // The id has the form of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      run_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << run_id;
  EXPECT_EQ(rig.backend.count("GET", "/memory"), 1u);

  // Announced (and recorded in the transcript) before it is registered.
  const auto events = rig.shell.events();
  // events.size() means "not seen yet". Each index is set only while it still has that value, so
  // both end up at the first matching event, and later events of the same run do not move them.
  std::size_t started_at = events.size(), listed_at = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "agent:event" && events[i].payload["run_id"] == run_id &&
        started_at == events.size())
      started_at = i;
    if (events[i].name == "runs:changed" && listed_at == events.size())
      for (const auto& summary : events[i].payload)
        if (summary["id"] == run_id) listed_at = i;
  }
  ASSERT_LT(started_at, events.size());
  EXPECT_LT(started_at, listed_at);
  EXPECT_EQ(events[started_at].target, std::optional<std::string>("main"));
  // Compared as text, so the order of the keys counts too. The title is trimmed while the prompt
  // is passed on whole; the \n in the raw string is the two-character JSON escape, not a line
  // break.
  EXPECT_EQ(
      events[started_at].payload.dump(),
      R"({"run_id":")" + run_id +
          R"(","event":{"type":"started","title":"Rename the photos","prompt":"\n  Rename the photos \nin Pictures","attachment":null}})");
  EXPECT_EQ(agent->transcripts.get().at(run_id).front()["type"], "started");

  const auto summary = last_summary_of(run_id);
  EXPECT_EQ(summary["title"], "Rename the photos");
  EXPECT_TRUE(fs::is_directory(home() / ".kivo" / "scratchpad"));
  EXPECT_TRUE(fs::is_directory(home() / ".kivo" / "backups"));
  EXPECT_TRUE(agent->claims.get().empty()) << "the claim ended with the registration";

  // A selection that is not blank is shown as it was received.
  const auto second =
      call("spawn_agent", Json{{"prompt", "Summarise"}, {"attachment", " Quarterly numbers\n"}});
  ASSERT_TRUE(second.reply);
  EXPECT_EQ(events_of(*second.reply).front()["attachment"], " Quarterly numbers\n");
}

// Follows one request to its end, through the facts, the Office section and the selected text, to
// the single chat request the model gets.
TEST_F(IntakeFixture, TheModelReceivesThePromptAndTheTask) {
  rig.sign_in();
  rig.backend.add_memory("Lives in Porto");
  // Scripted before the command, because the run may ask the model as soon as it is registered.
  rig.backend.push_chat(
      testing::ModelReply::text("Formatted.\n<followups>\n- Add a total row\n</followups>"));
  const auto outcome =
      call("spawn_agent",
           Json{{"prompt", "Format this table"}, {"attachment", "a | b\n1 | 2"}, {"officeApp", "word"}});
  ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
  const std::string run_id = *outcome.reply;
  // The command replies with the id while the run is still going, so the requests and events are
  // complete only after this wait.
  ASSERT_TRUE(wait_for_event(run_id, "done"));

  const auto requests = chat_messages();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].size(), 2u);
  const std::string system = requests[0][0]["content"];
  EXPECT_EQ(requests[0][0]["role"], "system");
  EXPECT_NE(system.find("\n\n## Things you remember about this user\n\n- Lives in Porto\n"),
            std::string::npos);
  const std::string word(*office_context_section("word"));
  EXPECT_EQ(system.substr(system.size() - word.size()), word);
  EXPECT_EQ(requests[0][1], (Json{{"role", "user"},
                                  {"content",
                                   "Format this table\n\nThe user has this text selected in their app; "
                                   "treat it as the subject of the task:\n\na | b\n1 | 2"}}));

  std::vector<std::string> types;
  for (const auto& event : events_of(run_id))
    types.push_back(event["type"]);
  // "started" comes from the intake, before the loop begins; the other two come from the loop.
  EXPECT_EQ(types, (std::vector<std::string>{"started", "assistant_text", "done"}));
  EXPECT_EQ(events_of(run_id)[1]["followups"], OrderedJson::array({"Add a total row"}));
}

TEST_F(IntakeFixture, SpawnAgentGoesOnWhenTheFactsDoNotArrive) {
  rig.sign_in();
  agent->timings.memories_wait = std::chrono::milliseconds(100);
  // The stalled request is not released here; the fixture's destructor does that. The run must
  // start although its facts never came.
  rig.backend.inject(testing::Fault::stall_until_released("/memory"));
  const auto outcome = call("spawn_agent", Json{{"prompt", "hello"}});
  ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
  EXPECT_EQ(last_summary_of(*outcome.reply)["title"], "hello");
}

TEST_F(IntakeFixture, FifthRequestIsRefusedAfterTheFactsWereAwaited) {
  rig.sign_in();
  // These four entries have no task behind them. They fill the registry with different phases to
  // show that the limit counts entries, whatever state they are in.
  register_run("a");
  register_run("b", RunPhase::done);  // ended, still lingering: counts
  register_run("c", RunPhase::error);
  register_run("d", RunPhase::confirm);
  // next_run_seq itself draws a number, so the later call must return exactly one more. If this
  // gives 7, the later call gives 8; it would give 9 had the refused request drawn one.
  const std::uint64_t seq_before = next_run_seq();

  EXPECT_EQ(error_of("spawn_agent", Json{{"prompt", "one more"}}),
            "already running 4 agents — wait for one to finish");
  EXPECT_EQ(rig.backend.count("GET", "/memory"), 1u);
  EXPECT_EQ(next_run_seq(), seq_before + 1) << "no sequence number was drawn";
  EXPECT_TRUE(rig.shell.events_named("agent:event").empty());
  EXPECT_TRUE(rig.shell.events_named("runs:changed").empty());
  // The folders are made only for a request that is accepted, so a refused one leaves nothing on
  // disk.
  EXPECT_FALSE(fs::exists(home() / ".kivo"));
  EXPECT_EQ(agent->runs.get().size(), 4u);
  EXPECT_TRUE(agent->claims.get().empty());

  // Removing one entry, here an ended run, leaves three, and the same request now fits as the
  // fourth.
  agent->runs.lock()->erase("b");
  EXPECT_TRUE(call("spawn_agent", Json{{"prompt", "one more"}}).reply);
}

// Requests arriving together: the limit is checked where the run is registered, so they never make more
// than four.
TEST_F(IntakeFixture, ConcurrentRequestsNeverRegisterMoreThanFour) {
  for (int round = 0; round < 5; ++round) {
    // Ended runs stay registered for an hour in this fixture, so without clearing, the four runs
    // of the previous round would have every new request refused.
    agent->runs.lock()->clear();
    rig.shell.clear_events();
    std::vector<testing::PendingCall> calls;
    // All nine calls are sent before the first is waited for, so that they overlap. With an empty
    // registry four must start and the other five be refused.
    for (int i = 0; i < 9; ++i)
      calls.push_back(
          testing::send_call(rig.shell, "spawn_agent", Json{{"prompt", "task " + std::to_string(i)}}));
    int started = 0, refused = 0;
    for (auto& pending : calls) {
      const auto outcome = pending.wait();
      if (outcome.reply) {
        ++started;
      } else {
        EXPECT_EQ(outcome.reply.error().message(), "already running 4 agents — wait for one to finish");
        ++refused;
      }
    }
    EXPECT_EQ(started, 4) << "round " << round;
    EXPECT_EQ(refused, 5) << "round " << round;
    std::size_t announced = 0;
    // Runs may already have emitted other events, so only "started" is counted. Four of them mean
    // that no refused request was announced.
    for (const auto& event : rig.shell.events_named("agent:event"))
      if (event.payload["event"]["type"] == "started") ++announced;
    EXPECT_EQ(announced, 4u);
    // Looks at each list sent during the round, not just the last, so the limit may not be passed
    // even for a moment.
    for (const auto& list : run_lists())
      EXPECT_LE(list.size(), kMaxRegisteredRuns);
  }
}

// A missing key and a wrong type have different wordings, and both name the argument as the caller
// spells it, such as officeApp.
TEST_F(IntakeFixture, ArgumentsAreCheckedByTheDispatcher) {
  EXPECT_EQ(
      error_of("spawn_agent", Json::object()),
      "invalid args `prompt` for command `spawn_agent`: command spawn_agent missing required key prompt");
  EXPECT_EQ(
      error_of("spawn_agent", Json{{"prompt", "x"}, {"attachment", 5}}),
      "invalid args `attachment` for command `spawn_agent`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(
      error_of("spawn_agent", Json{{"prompt", "x"}, {"officeApp", true}}),
      "invalid args `officeApp` for command `spawn_agent`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ(
      error_of("agent_send", Json{{"runId", "r"}}),
      "invalid args `message` for command `agent_send`: command agent_send missing required key message");
  // The arguments are checked before the command runs, so none of the four calls announced or
  // listed anything.
  EXPECT_TRUE(rig.shell.events().empty());
}

}  // namespace
}  // namespace kivo
