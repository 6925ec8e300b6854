// Saving a run's conversation at the end of its loop: a local copy in AgentState, from which queued or
// later messages continue the run, and a stored copy on the backend, written in the background.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace kivo {

class App;

// Puts {title, messages} under the run id in AgentState's conversations (replacing an earlier entry),
// copies the run's transcript, and starts persist_conversation with the stored form of the messages and
// that copy. Returns at once; does nothing when AgentState is not registered. `status` is "done" or
// "error".
void save_conversation(App& app, const std::string& run_id, const std::string& title,
                       const std::vector<Json>& messages, const std::string& status);

}  // namespace kivo
