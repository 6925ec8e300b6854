// Confirmations: a run asks the user's explicit Allow before a step that needs it, and the user answers
// (agent_confirm) or stops the run (agent_cancel).
#pragma once

#include <memory>
#include <string>

#include "agent/agent_state.h"
#include "runtime/runtime.h"

namespace kivo {

class App;

// Asks `description` with a new id "confirm-{n}" (n from a process-wide counter starting at 0): emits
// confirm_request, shows the question in the run summary with phase confirm, and waits up to
// AgentState::timings.confirmation (kConfirmationTimeout) for the answer. True only for an explicit Allow;
// a refusal, a cancellation of the run (also one that came before the question) or the time-out give false.
// Afterwards emits confirm_resolved and puts the run back in phase running; the run's step is kept.
Task<bool> request_confirmation(App& app, std::string run_id, std::shared_ptr<AgentRun> run,
                                std::string description);

// IPC command body: answers the waiting confirmation `confirm_id` of the run `run_id`. An unknown run or a
// confirmation that is not waiting changes nothing.
void agent_confirm(AgentState& state, const std::string& run_id, const std::string& confirm_id,
                   bool approved);

// IPC command body: sets the run's cancel flag and answers each of its waiting confirmations with false.
// An unknown run changes nothing.
void agent_cancel(AgentState& state, const std::string& run_id);

}  // namespace kivo
