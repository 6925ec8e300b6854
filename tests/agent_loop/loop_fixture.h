// An agent run against the fake backend: a signed-in application with the agent state (its run linger
// shortened), a workspace folder as the run's only allowed root, and helpers to script the model, start
// runs and read what the windows and the backend received.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "agent/runs.h"
#include "http/http_client.h"
#include "support/backend_rig.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace kivo::testing {

inline constexpr auto kChatPath = "/v1/chat/completions";

// A tool call as the model sends it: the arguments as JSON text.
inline Json tool_call(const std::string& id, const std::string& name, const Json& args) {
  return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
}

// An assistant reply asking for `calls`, with null content.
inline ModelReply tool_reply(std::vector<Json> calls) {
  return ModelReply::message(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}});
}

class LoopFixture : public ::testing::Test {
 protected:
  LoopFixture() {
    rig.sign_in();
    state->timings.run_linger = std::chrono::milliseconds(100);
    config = rig.settings->get();
    config.agent.unrestricted_filesystem = false;
    config.agent.allowed_roots = {workspace.path().string()};
    config.agent.default_output_dir = (workspace / "out").string();
  }

  ~LoopFixture() override {
    // Once the runtime has stopped no request starts; one under way finishes before the application it
    // reports to is destroyed.
    rig.runtime.stop();
    for (int i = 0; i < 3000 && http_transfers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(http_transfers_running(), 0u);
    set_log_sink({});
  }

  // Registers and starts a run as the intake does, with a system message and the user's prompt.
  std::string start(const std::string& prompt, std::string id = uuid_v4()) {
    start_run(rig.app, config, id, "Title of " + prompt, next_run_seq(),
              {Json{{"role", "system"}, {"content", "You are kivo."}},
               Json{{"role", "user"}, {"content", prompt}}});
    return id;
  }

  std::shared_ptr<AgentRun> registered(const std::string& id) {
    auto runs = state->runs.lock();
    const auto it = runs->find(id);
    return it == runs->end() ? nullptr : it->second;
  }

  // The "event" objects of the run's "agent:event" emissions, in order.
  std::vector<OrderedJson> events(const std::string& id) const {
    std::vector<OrderedJson> found;
    for (const auto& event : rig.shell.events_named("agent:event")) {
      EXPECT_EQ(event.target, std::optional<std::string>("main"));
      if (event.payload["run_id"] == id) found.push_back(event.payload["event"]);
    }
    return found;
  }

  std::vector<std::string> event_types(const std::string& id) const {
    std::vector<std::string> types;
    for (const auto& event : events(id))
      types.push_back(event["type"]);
    return types;
  }

  // Waits until the run has emitted `count` events of `type`.
  bool wait_for_event(const std::string& id, const std::string& type, std::size_t count = 1) const {
    return rig.shell.wait_for_events([&](const std::vector<RecordedEvent>& all) {
      std::size_t seen = 0;
      for (const auto& event : all)
        if (event.name == "agent:event" && event.payload["run_id"] == id &&
            event.payload["event"]["type"] == type)
          ++seen;
      return seen >= count;
    });
  }

  // The run's entry in the last "runs:changed" list among `events` that holds it (null when none does): an
  // ended run is removed after its short linger, and its last entry stays what it showed until then.
  static OrderedJson listed_in(const std::vector<RecordedEvent>& events, const std::string& id) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name != "runs:changed") continue;
      for (const auto& summary : it->payload)
        if (summary["id"] == id) return summary;
    }
    return OrderedJson();
  }

  OrderedJson listed(const std::string& id) const { return listed_in(rig.shell.events(), id); }

  // Waits until the run's last listed entry satisfies `pred`.
  bool wait_for_listed(const std::string& id, const std::function<bool(const OrderedJson&)>& pred) const {
    return rig.shell.wait_for_events([&](const std::vector<RecordedEvent>& events) {
      const auto summary = listed_in(events, id);
      return !summary.is_null() && pred(summary);
    });
  }

  bool wait_for_phase(const std::string& id, const std::string& phase) const {
    return wait_for_listed(id, [&](const OrderedJson& summary) { return summary["phase"] == phase; });
  }

  // Waits until a "runs:changed" list no longer holds the run (it was removed after its linger).
  bool wait_until_removed(const std::string& id) const {
    return rig.shell.wait_for_events([&](const std::vector<RecordedEvent>& all) {
      bool was_listed = false;
      bool listed_last = false;
      for (const auto& event : all) {
        if (event.name != "runs:changed") continue;
        listed_last = false;
        for (const auto& summary : event.payload)
          if (summary["id"] == id) listed_last = was_listed = true;
      }
      return was_listed && !listed_last;
    });
  }

  // The bodies of the chat requests the fake backend received, in order.
  std::vector<Json> chat_bodies() const {
    std::vector<Json> bodies;
    for (const auto& request : rig.backend.requests_to("POST", kChatPath))
      bodies.push_back(request.json());
    return bodies;
  }

  // Waits until the backend stored a conversation under `id` for which `done(stored)` holds.
  std::optional<OrderedJson> wait_stored(const std::string& id,
                                         const std::function<bool(const OrderedJson&)>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto stored = rig.backend.conversation(id); stored && done(*stored)) return stored;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rig.backend.conversation(id);
  }

  std::optional<OrderedJson> wait_stored(const std::string& id, const std::string& status) const {
    return wait_stored(id, [&](const OrderedJson& stored) { return stored["status"] == status; });
  }

  BackendRig rig;
  TempDir workspace;
  std::shared_ptr<AgentState> state = rig.app.manage(std::make_shared<AgentState>());
  AppConfig config;
};

}  // namespace kivo::testing
