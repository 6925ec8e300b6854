// A registered AgentState on a real runtime, with the recording shell.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/agent_state.h"
#include "context/app.h"
#include "http/http_client.h"
#include "support/fake_shell.h"

namespace kivo::testing {

class AgentFixture : public ::testing::Test {
 protected:
  ~AgentFixture() override {
    // A run a test started may still be going. Once the runtime has stopped no task goes on and no request
    // starts; a request under way finishes before the application it reports to is destroyed.
    runtime.stop();
    for (int i = 0; i < 3000 && http_transfers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(http_transfers_running(), 0u);
  }

  // Puts a new record under `id` in the registry, as start_run does, without starting a task.
  std::shared_ptr<AgentRun> register_run(const std::string& id, const std::string& title, std::uint64_t seq) {
    auto run = std::make_shared<AgentRun>(id, title, seq);
    state->runs.lock()->insert_or_assign(id, run);
    return run;
  }

  // The payloads of every "runs:changed" so far, in emission order.
  std::vector<OrderedJson> run_lists() const {
    std::vector<OrderedJson> lists;
    for (const auto& event : shell.events_named("runs:changed"))
      lists.push_back(event.payload);
    return lists;
  }

  OrderedJson last_run_list() const {
    const auto lists = run_lists();
    return lists.empty() ? OrderedJson() : lists.back();
  }

  // The "event" objects of "agent:event" so far whose "type" is `type`.
  std::vector<OrderedJson> agent_events(const std::string& type) const {
    std::vector<OrderedJson> found;
    for (const auto& event : shell.events_named("agent:event"))
      if (event.payload["event"]["type"] == type) found.push_back(event.payload["event"]);
    return found;
  }

  bool wait_for_agent_events(const std::string& type, std::size_t count) const {
    return shell.wait_for_events([&](const std::vector<RecordedEvent>& events) {
      std::size_t seen = 0;
      for (const auto& event : events)
        if (event.name == "agent:event" && event.payload["event"]["type"] == type) ++seen;
      return seen >= count;
    });
  }

  // Starts `task` on the runtime; the future gives its result.
  template <typename T>
  std::future<T> start(Task<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
  }

  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  std::shared_ptr<AgentState> state = app.manage(std::make_shared<AgentState>());
};

}  // namespace kivo::testing
