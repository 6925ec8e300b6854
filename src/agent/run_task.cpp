#include "agent/run_task.h"

namespace kivo {

// The agent loop, the continuation with queued messages and the removal from the registry are wired in
// here with the agent loop; until then a started run stays registered as it was started.
Task<void> agent_run_task(App& /*app*/, AppConfig /*config*/, std::string /*run_id*/,
                          std::shared_ptr<AgentRun> /*run*/, std::vector<Json> /*messages*/) {
  co_return;
}

}  // namespace kivo
