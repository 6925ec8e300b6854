/*
 * Runs request_confirmation as a task on the fixture's runtime and settles it from the test thread
 * by an answer, a cancel or the time-out. The outcome is then read from several places that must
 * agree: the future, the confirm_request and confirm_resolved events, the run list and the run's
 * pending_confirms. An answer needs the question's id, which is known only from its event, so the
 * helper waits for that event before a test goes on. The two tests about early cancels start the
 * task directly, because waiting would hide the case they need.
 */
#include <chrono>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/confirmations.h"
#include "agent/runs.h"
#include "fixture.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::AgentFixture;

class Confirmations : public AgentFixture {
 protected:
  // Asks `question` on `run` and waits until the question is out; gives its id and the pending answer.
  std::pair<std::string, std::future<bool>> ask(const std::shared_ptr<AgentRun>& run,
                                                const std::string& question) {
    // Counted before the task starts, so that index `asked` is this question's event even when
    // others came earlier: with one already recorded, the wait is for 2 events and at(1) is read.
    // This holds only while questions are asked one after another.
    const auto asked = agent_events("confirm_request").size();
    auto answer = start(request_confirmation(app, run->id, run, question));
    EXPECT_TRUE(wait_for_agent_events("confirm_request", asked + 1));
    std::string id = agent_events("confirm_request").at(asked)["id"];
    // Then the run list shows it.
    EXPECT_TRUE(shell.wait_for_events([&](const std::vector<testing::RecordedEvent>& events) {
      // Any recorded list that shows the question will do, so a newer list does not make the wait
      // fail.
      for (const auto& e : events)
        if (e.name == "runs:changed")
          for (const auto& summary : e.payload)
            if (summary["id"] == run->id && summary["confirm"].is_object() && summary["confirm"]["id"] == id)
              return true;
      return false;
    }));
    return {id, std::move(answer)};
  }

  // Waiting does not consume the future, so get() can still follow. The default is an upper bound
  // for answers that should come; a check that no answer comes passes a short time, which is then
  // spent in full.
  static bool settled(std::future<bool>& answer, std::chrono::milliseconds within = 5000ms) {
    return answer.wait_for(within) == std::future_status::ready;
  }

  // Null when the question has no such event; reading "approved" from null gives null, which
  // equals neither true nor false, so the caller's comparison fails.
  OrderedJson resolved(const std::string& id) const {
    for (const auto& event : agent_events("confirm_resolved"))
      if (event["id"] == id) return event;
    return nullptr;
  }
};

TEST_F(Confirmations, AllowShowsTheQuestionThenRestoresTheRun) {
  auto run = register_run("run-1", "Tidy", 0);
  // A step other than the initial one shows that asking and resolving both leave it alone.
  run->step.set(3);
  auto [id, answer] = ask(run, "Delete /home/u/old.txt?");

  EXPECT_EQ(agent_events("confirm_request").back(),
            OrderedJson::parse(fmt::format(
                R"({{"type":"confirm_request","id":"{}","description":"Delete /home/u/old.txt?"}})", id)));
  const auto waiting = last_run_list()[0];
  EXPECT_EQ(waiting["phase"], "confirm");
  EXPECT_EQ(waiting["step"], 3);
  EXPECT_EQ(waiting["confirm"].dump(),
            fmt::format(R"({{"id":"{}","description":"Delete /home/u/old.txt?"}})", id));

  agent_confirm(*state, "run-1", "confirm-wrong", true);  // a wrong id leaves the question waiting
  agent_confirm(*state, "run-other", id, true);           // so does an unknown run
  EXPECT_FALSE(settled(answer, 50ms));

  agent_confirm(*state, "run-1", id, true);
  ASSERT_TRUE(settled(answer));
  EXPECT_TRUE(answer.get());
  agent_confirm(*state, "run-1", id, false);  // repeating it changes nothing

  EXPECT_EQ(resolved(id).dump(),
            fmt::format(R"({{"type":"confirm_resolved","id":"{}","approved":true}})", id));
  const auto after = last_run_list()[0];
  EXPECT_EQ(after["phase"], "running");
  EXPECT_EQ(after["step"], 3);
  EXPECT_EQ(after["confirm"], nullptr);
  EXPECT_TRUE(run->pending_confirms->lock()->empty());
}

TEST_F(Confirmations, DenyAndTimeOutBothRefuse) {
  // Short enough for the unanswered question below to end by itself well within the limit of
  // settled().
  state->timings.confirmation = 100ms;
  auto run = register_run("run-1", "Tidy", 0);

  auto [denied_id, denied] = ask(run, "Overwrite a.txt?");
  agent_confirm(*state, "run-1", denied_id, false);
  ASSERT_TRUE(settled(denied));
  EXPECT_FALSE(denied.get());
  EXPECT_EQ(resolved(denied_id)["approved"], false);

  auto [late_id, unanswered] = ask(run, "Run rm -rf build?");
  ASSERT_TRUE(settled(unanswered));
  EXPECT_FALSE(unanswered.get());
  EXPECT_EQ(resolved(late_id)["approved"], false);
  EXPECT_EQ(last_run_list()[0]["phase"], "running");
  EXPECT_EQ(last_run_list()[0]["confirm"], nullptr);
  EXPECT_TRUE(run->pending_confirms->lock()->empty());
  agent_confirm(*state, "run-1", late_id, true);  // an answer after the time-out has no effect
  // One event for each of the two questions, so the late answer did not resolve its question a
  // second time.
  EXPECT_EQ(agent_events("confirm_resolved").size(), 2u);
  EXPECT_NE(denied_id, late_id);
}

TEST_F(Confirmations, CancelAnswersEveryWaitingQuestionWithFalse) {
  auto run = register_run("run-1", "Tidy", 0);
  auto other = register_run("run-2", "Other", 1);
  auto [first_id, first] = ask(run, "First?");
  auto [second_id, second] = ask(run, "Second?");
  auto [other_id, untouched] = ask(other, "Other?");

  // One call has to empty all of this run's pending questions, yet leave those of run-2 waiting.
  agent_cancel(*state, "run-1");
  ASSERT_TRUE(settled(first));
  ASSERT_TRUE(settled(second));
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(resolved(first_id)["approved"], false);
  EXPECT_EQ(resolved(second_id)["approved"], false);
  EXPECT_TRUE(run->cancelled());
  EXPECT_TRUE(run->pending_confirms->lock()->empty());

  agent_cancel(*state, "run-1");  // nothing left to answer
  agent_cancel(*state, "no-such-run");
  EXPECT_FALSE(other->cancelled());
  EXPECT_FALSE(settled(untouched, 50ms));
  agent_confirm(*state, "run-2", other_id, true);
  ASSERT_TRUE(settled(untouched));
  EXPECT_TRUE(untouched.get());
}

// A cancel that lands before the question is registered finds nothing to answer; the question must still
// not wait (the test would otherwise hang for the full default time-out).
TEST_F(Confirmations, CancelBeforeTheQuestionIsSeen) {
  auto run = register_run("run-1", "Tidy", 0);
  // No question is registered yet, so the cancel leaves only the run's cancelled state behind, and
  // request_confirmation has to notice that by itself.
  agent_cancel(*state, "run-1");
  auto answer = start(request_confirmation(app, run->id, run, "Delete?"));
  ASSERT_TRUE(settled(answer));
  EXPECT_FALSE(answer.get());
  // The question is still announced and then resolved, so a window that shows it also learns that
  // it is over.
  const auto requests = agent_events("confirm_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(resolved(requests[0]["id"])["approved"], false);
  EXPECT_EQ(run->phase.get(), RunPhase::running);
}

// Cancels racing with questions being asked: every question ends at once with false.
TEST_F(Confirmations, CancelRacingTheQuestionIsNeverLost) {
  for (int round = 0; round < 200; ++round) {
    // The id is reused, but register_run replaces the registry entry with a new run, so the
    // previous round's cancel does not carry over.
    auto run = register_run("run-race", "Race", 0);
    auto answer = start(request_confirmation(app, run->id, run, "Delete?"));
    // Nothing waits between start and cancel, so the cancel can land before, during or after
    // registration; the many rounds give different interleavings a chance.
    agent_cancel(*state, "run-race");
    ASSERT_TRUE(settled(answer)) << "round " << round;
    EXPECT_FALSE(answer.get());
  }
}

}  // namespace
}  // namespace kivo
