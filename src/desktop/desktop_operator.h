// The screen-control sub-agent as the agent's control_desktop tool hands it a subtask. Start-up registers
// the implementation as a managed state of this type.
#pragma once

#include <memory>
#include <string>

#include "agent/agent_state.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/error.h"

namespace kivo {

class App;

class DesktopOperator {
 public:
  virtual ~DesktopOperator() = default;

  // Asks the user for screen-control consent, runs the sub-agent until it finishes, gives up or is
  // stopped (it watches the run's cancel flag and queued user messages itself) and emits the desktop
  // events with `call_id` as their "id". Gives the sub-agent's final text, or a failure.
  virtual Task<Result<std::string>> desktop_operator(App& app, DesktopConfig config,
                                                     std::shared_ptr<AgentRun> run, std::string run_id,
                                                     std::string call_id, std::string subtask) = 0;
};

}  // namespace kivo
