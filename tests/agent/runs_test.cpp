/*
 * Checks the list of agent runs that goes out as the "runs:changed" event, along with the steps,
 * phases and queued messages held by a run. Tests register runs, change them and read back the
 * events that the fake shell recorded. Direct field writes and set_run_activity are not given the
 * app, so those changes are followed by a set_run_phase call, whose list the test then reads. The
 * last test pushes steps from several threads to check the order of delivery.
 */
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/runs.h"
#include "fixture.h"

namespace kivo {
namespace {

using testing::AgentFixture;

// Adds nothing of its own; it gives these tests their suite name, while shell, app, state and
// runtime come from AgentFixture.
class RunList : public AgentFixture {};

TEST_F(RunList, EmptyRegistryEmitsAnEmptyArrayToEveryWindow) {
  emit_runs_changed(app);
  const auto events = shell.events_named("runs:changed");
  ASSERT_EQ(events.size(), 1u);
  // An event without a target is meant for every window. With no runs the payload is an empty
  // array and not null, so a receiver can loop over it as usual.
  EXPECT_FALSE(events[0].target.has_value());
  EXPECT_EQ(events[0].payload.dump(), "[]");
}

TEST_F(RunList, ExactJsonInStartOrder) {
  // Registered out of order: the list follows seq, not the map.
  auto late = register_run("run-b", "Beta", 7);
  auto early = register_run("run-z", "Zeta", 3);
  register_run("run-a", "Alpha", 9);

  late->step.set(4);
  set_run_activity(*late, "Reading a file");
  late->steps.set({RunStep{"Reading a folder", true}, RunStep{"Reading a file", false}});
  late->confirm.set(PendingConfirm{"confirm-5", "Delete /tmp/x?"});
  late->phase.set(RunPhase::confirm);
  // Comes last so that the list it sends also holds the changes made to the other run above. It
  // clears Zeta's activity as well, because done is a final phase.
  set_run_phase(app, *early, RunPhase::done, std::nullopt);

  // Comparing the dumped text makes key order and the explicit nulls part of the contract.
  // Sequence numbers 3, 7 and 9 give run-z, run-b, run-a; sorting by id would put run-a first.
  EXPECT_EQ(
      last_run_list().dump(),
      R"([{"id":"run-z","title":"Zeta","phase":"done","step":null,"activity":null,"steps":[],"confirm":null},)"
      R"({"id":"run-b","title":"Beta","phase":"confirm","step":4,"activity":"Reading a file","steps":)"
      R"([{"text":"Reading a folder","ok":true},{"text":"Reading a file","ok":false}],)"
      R"("confirm":{"id":"confirm-5","description":"Delete /tmp/x?"}},)"
      R"({"id":"run-a","title":"Alpha","phase":"running","step":null,"activity":"Thinking","steps":[],)"
      R"("confirm":null}])");
}

TEST_F(RunList, StartRunRegistersAndReplacesUnderTheSameId) {
  // The run tasks go on in the background (here their model call fails at once), so their own lists may
  // follow; the runs stay registered for the whole test.
  state->timings.run_linger = std::chrono::hours(1);
  const std::vector<Json> messages = {Json{{"role", "system"}, {"content", "s"}},
                                      Json{{"role", "user"}, {"content", "u"}}};
  start_run(app, AppConfig{}, "run-1", "First", 4, messages);
  // start_run's own list comes before anything its task emits.
  const auto lists = run_lists();
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(
      lists[0].dump(),
      R"([{"id":"run-1","title":"First","phase":"running","step":null,"activity":"Thinking","steps":[],)"
      R"("confirm":null}])");
  const auto first = state->runs.get().at("run-1");
  EXPECT_EQ(first->seq, 4u);
  EXPECT_FALSE(first->cancelled());
  EXPECT_TRUE(first->pending_confirms->lock()->empty());

  set_run_phase(app, *first, RunPhase::done, std::nullopt);
  // Marks where the second start begins. Background tasks may add lists at any moment, so the loop
  // below searches everything from here on instead of relying on the last list.
  const std::size_t before = run_lists().size();
  start_run(app, AppConfig{}, "run-1", "Resumed", 9, messages);
  const auto runs = state->runs.get();
  ASSERT_EQ(runs.size(), 1u);
  // Comparing the pointers shows that a new record took the old one's place, and that the old one
  // was not merely reset.
  EXPECT_NE(runs.at("run-1"), first);
  EXPECT_EQ(runs.at("run-1")->seq, 9u);
  // Among the lists since, one shows the new record alone under the same id, running.
  const auto after = run_lists();
  bool resumed_shown = false;
  for (std::size_t i = before; i < after.size(); ++i) {
    const auto& list = after[i];
    if (list.size() == 1 && list[0]["id"] == "run-1" && list[0]["title"] == "Resumed" &&
        list[0]["phase"] == "running")
      resumed_shown = true;
  }
  EXPECT_TRUE(resumed_shown) << after.back().dump();
}

TEST_F(RunList, SortIsStableBySeq) {
  std::vector<std::pair<std::uint64_t, RunSummary>> pairs = {{5, RunSummary{.id = "a"}},
                                                             {1, RunSummary{.id = "b"}},
                                                             {5, RunSummary{.id = "c"}},
                                                             {0, RunSummary{.id = "d"}}};
  // "a" and "c" share the number 5, so they must keep their input order. An unstable sort could
  // swap them and make the list jump about.
  sort_run_summaries(pairs);
  std::vector<std::string> ids;
  for (const auto& [seq, summary] : pairs)
    ids.push_back(summary.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "b", "a", "c"}));
}

TEST_F(RunList, PhaseChangesStepAndActivity) {
  auto run = register_run("r", "T", 0);
  struct Case {
    RunPhase phase;
    std::optional<std::uint32_t> step;
    const char* expected_phase;
    // Held as JSON because the expected value may be a number or null; the activity below is
    // likewise text or null.
    OrderedJson expected_step;
    OrderedJson expected_activity;
  };
  // The rows run in order on one run, each starting from what the previous one left, so they can't
  // be reordered freely. The last row expects a null activity although the phase is running: the
  // error row cleared it, and going back to running does not restore "Thinking".
  const Case cases[] = {
      {RunPhase::running, 3, "running", 3, "Thinking"},
      {RunPhase::waiting, std::nullopt, "waiting", nullptr, "Thinking"},  // no step clears the number
      {RunPhase::running, 1, "running", 1, "Thinking"},
      {RunPhase::error, std::nullopt, "error", nullptr, nullptr},  // final phases clear the activity
      {RunPhase::running, std::nullopt, "running", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    set_run_phase(app, *run, c.phase, c.step);
    const auto summary = last_run_list()[0];
    EXPECT_EQ(summary["phase"], c.expected_phase);
    EXPECT_EQ(summary["step"], c.expected_step);
    EXPECT_EQ(summary["activity"], c.expected_activity);
  }
  // The rows above left the activity null, so it is set again to give the final phase something to
  // clear.
  set_run_activity(*run, "Working");
  set_run_phase(app, *run, RunPhase::done, 2);
  EXPECT_EQ(last_run_list()[0]["activity"], nullptr);
}

TEST_F(RunList, ThirteenStepsKeepTheTwelveNewest) {
  auto run = register_run("r", "T", 0);
  for (int i = 0; i < 13; ++i)
    push_run_step(app, *run, fmt::format("step {}", i), i % 2 == 0);
  const auto lists = run_lists();
  ASSERT_EQ(lists.size(), 13u);  // one list per pushed step
  const auto steps = lists.back()[0]["steps"];
  ASSERT_EQ(steps.size(), 12u);
  // Steps 0 to 12 were pushed and step 0 fell out, so index i now holds step i + 1. The
  // alternating flag shows that each result stayed with its own text.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(steps[i]["text"], fmt::format("step {}", i + 1));
    EXPECT_EQ(steps[i]["ok"], (i + 1) % 2 == 0);
  }
  // Index 11 is the list sent after the twelfth push. It is full but still begins with step 0, so
  // dropping starts only with the thirteenth step.
  EXPECT_EQ(lists[11][0]["steps"].size(), 12u);
  EXPECT_EQ(lists[11][0]["steps"][0]["text"], "step 0");
}

TEST_F(RunList, QueuedMessagesDrainInOrder) {
  auto run = register_run("r", "T", 0);
  std::vector<Json> messages = {Json{{"role", "system"}, {"content", "s"}}};
  EXPECT_FALSE(has_queued_messages(*run));
  // With nothing queued, draining reports false and leaves the conversation as it was.
  EXPECT_FALSE(drain_user_messages(*run, messages));
  EXPECT_EQ(messages.size(), 1u);

  run->queued_messages.lock()->push_back("first");
  run->queued_messages.lock()->push_back("  second\n");
  EXPECT_TRUE(has_queued_messages(*run));
  EXPECT_TRUE(has_queued_messages(*run));  // looking takes nothing out
  EXPECT_TRUE(drain_user_messages(*run, messages));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "first"}}));
  // Queued text is passed on as typed, with its spaces and line feed. Each entry becomes a user
  // message of its own, appended after those already there.
  EXPECT_EQ(messages[2], (Json{{"role", "user"}, {"content", "  second\n"}}));
  EXPECT_FALSE(has_queued_messages(*run));
}

TEST_F(RunList, RunSeqCounterIsMonotonic) {
  const auto a = next_run_seq();
  const auto b = next_run_seq();
  // Holds only while nothing else draws a number between the two calls.
  EXPECT_EQ(b, a + 1);
}

TEST_F(RunList, NothingWithoutAgentState) {
  testing::FakeShell other_shell;
  // This app gets a shell and a runtime but no agent state. Sending the list must then quietly do
  // nothing, while a pushed step is still recorded in the run itself.
  App bare(other_shell, runtime);
  emit_runs_changed(bare);
  AgentRun run("r", "T", 0);
  push_run_step(bare, run, "x", true);
  EXPECT_TRUE(other_shell.events_named("runs:changed").empty());
  EXPECT_EQ(run.steps.get().size(), 1u);
}

// Steps pushed from several threads at once: every list delivered must be at least as new as the one
// delivered before it, and the last one delivered must show the final state.
TEST_F(RunList, ConcurrentStepsNeverDeliverAnOlderListLast) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3;  // 12 steps in all: no step is dropped, so lists only ever grow
  for (int round = 0; round < 100; ++round) {
    shell.clear_events();
    auto run = register_run("r", "T", 0);
    // Holds the threads until all four have arrived, so their pushes overlap. Without it, one
    // thread could finish its three steps before the next had even started.
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it. The references stay valid
      // since the threads are joined before the round's locals go away.
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < kPerThread; ++i)
          push_run_step(app, *run, fmt::format("{}-{}", t, i), true);
      });
    }
    for (auto& thread : threads)
      thread.join();

    const auto lists = run_lists();
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Each list must begin with the whole of the one before it. A list built earlier but delivered
    // later would be shorter, or differ in some step, and fail here.
    for (std::size_t i = 1; i < lists.size(); ++i) {
      const auto& before = lists[i - 1][0]["steps"];
      const auto& after = lists[i][0]["steps"];
      ASSERT_LE(before.size(), after.size()) << "round " << round << ": list " << i << " is older";
      for (std::size_t k = 0; k < before.size(); ++k)
        ASSERT_EQ(before[k], after[k]);
    }
    ASSERT_EQ(lists.back(), OrderedJson::array({OrderedJson(run_summary_of(*run).second)}));
  }

  // With more steps than are kept, the last list delivered is still the final state.
  shell.clear_events();
  // Four threads with 40 steps each push 160, far more than are kept. Old steps now drop off the
  // front, so lists no longer extend one another and only the final one can be compared.
  auto run = register_run("r", "T", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        push_run_step(app, *run, fmt::format("{}-{}", t, i), true);
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(last_run_list(), OrderedJson::array({OrderedJson(run_summary_of(*run).second)}));
  EXPECT_EQ(run->steps.get().size(), kMaxRunSteps);
}

}  // namespace
}  // namespace kivo
