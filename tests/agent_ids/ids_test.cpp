// The process-wide counters start at 0. This binary holds one test so that it is the first to draw from
// them, however it is run.
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/agent_state.h"
#include "agent/confirmations.h"
#include "agent/runs.h"
#include "context/app.h"
#include "support/fake_shell.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Run numbers and confirmation ids come from separate counters: drawing 0 and 1 for runs must not
// move the first confirmation off 0.
TEST(AgentIds, CountersStartAtZeroAndAreSharedAcrossRuns) {
  testing::FakeShell shell;
  Runtime runtime(2);
  App app(shell, runtime);
  auto state = app.manage(std::make_shared<AgentState>());
  // Nobody answers the question, so a short timeout ends it. It has to stay well below the five
  // seconds the test waits for each answer.
  state->timings.confirmation = 20ms;

  EXPECT_EQ(next_run_seq(), 0u);
  EXPECT_EQ(next_run_seq(), 1u);

  auto first = std::make_shared<AgentRun>("run-a", "A", 0);
  auto second = std::make_shared<AgentRun>("run-b", "B", 1);
  for (const auto& run : {first, second}) {
    auto answer = asio::co_spawn(runtime.executor(), request_confirmation(app, run->id, run, "Allow?"),
                                 asio::use_future);
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    // An unanswered request counts as refused.
    EXPECT_FALSE(answer.get());
  }
  std::vector<std::string> ids;
  for (const auto& event : shell.events_named("agent:event")) {
    if (event.payload["event"]["type"] == "confirm_request") ids.push_back(event.payload["event"]["id"]);
  }
  // The second run continues the numbering instead of starting again at 0, so a confirmation id is
  // not reused between runs.
  EXPECT_EQ(ids, (std::vector<std::string>{"confirm-0", "confirm-1"}));
}

}  // namespace
}  // namespace kivo
