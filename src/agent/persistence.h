// The stored copy of a run's conversation on the backend.
#pragma once

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "shell/json.h"

namespace kivo {

class App;

// Stores {"title", "status", "llm_messages", "transcript"} under the run id on the backend; a failure is
// only logged. Started by save_conversation as a task of its own, with owned copies.
Task<void> persist_conversation(App& app, std::string run_id, std::string title, std::string status,
                                std::vector<Json> messages, std::vector<Json> transcript);

}  // namespace kivo
