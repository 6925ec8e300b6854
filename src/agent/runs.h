// The run registry's operations: the run list sent to every window with "runs:changed", and the small
// changes through which the loop, confirmations and sub-agents update what a run shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "settings/config.h"
#include "util/json.h"

namespace kivo {

class App;

// The next run sequence number from the process-wide counter (0, 1, 2, ...); taken by every caller of
// start_run, also for a resumed conversation.
std::uint64_t next_run_seq();

// Registers a new run under `run_id` (replacing a record already registered under that id, which keeps
// running on its own) and ends the request's claim on the id in the same step (run_claims.h), emits the
// run list and starts agent_run_task for it, detached. `config` is the
// settings snapshot the caller took; `messages` the run's first chat messages.
void start_run(App& app, AppConfig config, std::string run_id, std::string title, std::uint64_t seq,
               std::vector<Json> messages);

// Builds the summary of every registered run, ordered by seq, updates the orb for their number and emits
// "runs:changed" to all windows. Lists reach the windows in the order they were built. Does nothing when
// AgentState is not registered.
void emit_runs_changed(App& app);

// Sets the run's phase, then its step (none clears it); done and error also clear the activity. Then
// emits the run list.
void set_run_phase(App& app, AgentRun& run, RunPhase phase, std::optional<std::uint32_t> step);

// Appends {text, ok} to the run's recent steps, keeping the newest kMaxRunSteps, then emits the run list.
void push_run_step(App& app, AgentRun& run, std::string text, bool ok);

}  // namespace kivo
