// The agent loop: the tool-calling loop of one run, from its first model request to its end. It alternates
// one request to the chat model with the tool calls the model returns, feeds every result back, and ends
// when the model answers without tool calls, the user cancels, the step limit is reached or the model
// cannot be reached. Every end stores the conversation, then emits the end event, then sets the phase.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/tools/sandbox.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

class App;

// The reasoning effort of every agent model request.
inline constexpr std::string_view kAgentReasoningEffort = "medium";

// One loop of the run: `messages` is the conversation so far (system message first); the loop extends it
// and leaves it, at each end, in AgentState's conversations through save_conversation. Awaited by the run
// task; returns when the run has ended (phase done or error).
Task<void> agent_loop(App& app, AppConfig config, std::string run_id, std::shared_ptr<AgentRun> run,
                      std::vector<Json> messages);

// Runs the file or shell tool `name` on the blocking pool and awaits it: the executor's value or error as
// it is; a failure of the blocking task itself becomes the error.
Task<Result<Json>> run_blocking_tool(std::string name, Json args, AllowedRoots roots,
                                     std::uint64_t max_read_bytes);

}  // namespace kivo
