// The task of one run: it runs the agent loop, continues the run with the messages queued meanwhile, and
// removes the run from the registry a few seconds after its last end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/json.h"

namespace kivo {

class App;

// Started by start_run, detached, right after the run is registered. `config` is the settings snapshot the
// run keeps for its whole life; `messages` the run's first chat messages.
Task<void> agent_run_task(App& app, AppConfig config, std::string run_id, std::shared_ptr<AgentRun> run,
                          std::vector<Json> messages);

}  // namespace kivo
