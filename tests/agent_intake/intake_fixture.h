// The agent's request commands against the fake backend: the settings and backend states of BackendRig,
// the agent state, the command dispatcher, and a private home folder.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "app/dispatcher.h"
#include "http/http_client.h"
#include "support/backend_rig.h"
#include "support/ipc_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::testing {

class IntakeFixture : public ::testing::Test {
 protected:
  IntakeFixture() {
    env.set("HOME", home().string());
    install_command_dispatcher(rig.app);
    // Ended runs stay registered for the whole test, so the registry only changes where a test changes it.
    agent->timings.run_linger = std::chrono::hours(1);
  }
  ~IntakeFixture() override {
    // Runs of a test may still wait for the fake backend. Once the runtime has stopped no request starts
    // any more; the ones under way are let go and finish before the runtime they report to is destroyed.
    rig.runtime.stop();
    for (int i = 0; i < 3000 && http_transfers_running() > 0; ++i) {
      rig.backend.release_stalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(http_transfers_running(), 0u);
  }

  std::filesystem::path home() const { return dir.path() / "home"; }

  // Puts a record under `id` in the registry without a task, as a run that stays until the test ends.
  std::shared_ptr<AgentRun> register_run(const std::string& id, RunPhase phase = RunPhase::running,
                                         std::uint64_t seq = 1000) {
    auto run = std::make_shared<AgentRun>(id, "Title " + id, seq);
    run->phase.set(phase);
    agent->runs.lock()->insert_or_assign(id, run);
    return run;
  }

  // The next `count` model requests wait until the test ends: the runs started meanwhile stay at their
  // first step.
  void hold_model(int count = 20) {
    for (int i = 0; i < count; ++i)
      rig.backend.inject(Fault::stall_until_released("/v1/chat/completions"));
  }

  IpcOutcome call(const std::string& command, Json args) {
    return invoke(rig.shell, command, std::move(args));
  }

  std::string error_of(const std::string& command, Json args) {
    auto outcome = call(command, std::move(args));
    return outcome.reply ? "<ok: " + outcome.reply->dump() + ">" : outcome.reply.error().message();
  }

  // The "event" objects of every "agent:event" for `run_id` so far.
  std::vector<OrderedJson> events_of(const std::string& run_id) const {
    std::vector<OrderedJson> found;
    for (const auto& event : rig.shell.events_named("agent:event"))
      if (event.payload["run_id"] == run_id) found.push_back(event.payload["event"]);
    return found;
  }

  // Waits (generously) until the run `run_id` emitted an event of `type`.
  bool wait_for_event(const std::string& run_id, const std::string& type) const {
    return rig.shell.wait_for_events(
        [&](const std::vector<RecordedEvent>& events) {
          for (const auto& event : events)
            if (event.name == "agent:event" && event.payload["run_id"] == run_id &&
                event.payload["event"]["type"] == type)
              return true;
          return false;
        },
        std::chrono::seconds(30));
  }

  // The "messages" of every chat request the model received so far.
  std::vector<Json> chat_messages() const {
    std::vector<Json> all;
    for (const auto& request : rig.backend.requests_to("POST", "/v1/chat/completions"))
      all.push_back(request.json()["messages"]);
    return all;
  }

  std::vector<OrderedJson> run_lists() const {
    std::vector<OrderedJson> lists;
    for (const auto& event : rig.shell.events_named("runs:changed"))
      lists.push_back(event.payload);
    return lists;
  }

  // The run with `id` in the last "runs:changed" list that has it.
  OrderedJson last_summary_of(const std::string& id) const {
    const auto lists = run_lists();
    for (auto list = lists.rbegin(); list != lists.rend(); ++list)
      for (const auto& summary : *list)
        if (summary["id"] == id) return summary;
    return nullptr;
  }

  TempDir dir;
  ScopedEnv env;
  BackendRig rig;
  std::shared_ptr<AgentState> agent = rig.app.manage(std::make_shared<AgentState>());
};

}  // namespace kivo::testing
