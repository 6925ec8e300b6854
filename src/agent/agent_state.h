// The agent core's shared state: the run registry, the conversation each run left at its last end, each
// run's event transcript and the desktop-control lock; the record of one run (`AgentRun`) and what the
// windows are shown of it (`RunSummary`).
//
// Lock order: `AgentState::runs_changed_order` (taken only by emit_runs_changed), then `runs`, then one
// run's own locks in the order phase, step, activity, steps, confirm. `conversations`, `transcripts`,
// `ended`, `pending_stores`, `queued_messages` and `pending_confirms` are each taken alone, except that the
// run task takes `queued_messages` and then `conversations` while it holds `runs`, and that
// forget_stored_conversations takes `ended`, then `conversations`, then `transcripts`, one after the other,
// while it holds `claims` and `runs`. Apart from `runs_changed_order`, no lock is held across a wait, a
// request, an event emission or a call into another subsystem.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/guarded.h"
#include "runtime/oneshot.h"
#include "runtime/permit_lock.h"
#include "util/json.h"
#include "util/time.h"

namespace kivo {

// How long a confirmation waits for the user's answer before it counts as refused.
inline constexpr Clock::duration kConfirmationTimeout = std::chrono::seconds(300);

// The most recent tool steps a run keeps for its summary.
inline constexpr std::size_t kMaxRunSteps = 12;

enum class RunPhase { running, waiting, confirm, done, error };

// "running", "waiting", "confirm", "done" or "error".
std::string_view run_phase_name(RunPhase phase);

// Done and error end a run; a run in any other phase is live.
inline bool is_final_phase(RunPhase phase) {
  return phase == RunPhase::done || phase == RunPhase::error;
}

// One recent tool step: the tool's label and whether it succeeded.
struct RunStep {
  std::string text;
  bool ok = false;
  bool operator==(const RunStep&) const = default;
};

// The question a run waits for the user to answer.
struct PendingConfirm {
  std::string id;
  std::string description;
  bool operator==(const PendingConfirm&) const = default;
};

// One element of the "runs:changed" list.
struct RunSummary {
  std::string id;
  std::string title;
  RunPhase phase = RunPhase::running;
  std::optional<std::uint32_t> step;
  std::optional<std::string> activity;
  std::vector<RunStep> steps;
  std::optional<PendingConfirm> confirm;
};

// Fixed-shape JSON, keys in declared order; every key of a summary is always present (null when empty).
void to_json(OrderedJson& json, RunPhase phase);
void to_json(OrderedJson& json, const RunStep& step);
void to_json(OrderedJson& json, const PendingConfirm& confirm);
void to_json(OrderedJson& json, const RunSummary& summary);

// The waiting confirmations of a run: confirmation id -> the sending side of its answer.
using PendingConfirms = Guarded<std::map<std::string, OneShot<bool>::Sender>>;

// The shared record of one registered run. The registry, the run task and any command that looked the run
// up hold it by shared_ptr; records are compared by identity, not by id.
struct AgentRun {
  AgentRun(std::string id, std::string title, std::uint64_t seq);
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  const std::string id;
  const std::string title;
  const std::uint64_t seq;  // start order; orders the run list
  // Set by agent_cancel, never reset; read with sequentially consistent ordering.
  const std::shared_ptr<std::atomic<bool>> cancel_flag;
  const std::shared_ptr<PendingConfirms> pending_confirms;
  Guarded<std::vector<std::string>> queued_messages;
  Guarded<std::optional<std::string>> activity;
  Guarded<std::vector<RunStep>> steps;  // oldest first, at most kMaxRunSteps
  Guarded<std::optional<PendingConfirm>> confirm;
  Guarded<std::optional<std::uint32_t>> step;
  Guarded<RunPhase> phase;

  bool cancelled() const { return cancel_flag->load(); }
};

// A run's title and chat messages as they stood at its last end (images kept), so it can be continued
// without the backend.
struct SavedConversation {
  std::string title;
  std::vector<Json> messages;
};

// How often a run waiting for the desktop-control or browser-control lock tries again.
inline constexpr Clock::duration kControlLockPollInterval = std::chrono::milliseconds(300);

// After Chrome was started for the browser tool: how often, and how many times, the tool looks for the
// extension's connection (about 20 s in all).
inline constexpr Clock::duration kExtensionConnectPollInterval = std::chrono::milliseconds(500);
inline constexpr std::uint32_t kExtensionConnectPolls = 40;

// A run's conversation in the form stored on the backend at one end of its loop: images replaced in the
// messages, the transcript without screenshot frames.
struct ConversationStore {
  std::string title;
  std::string status;  // "done" or "error"
  std::vector<Json> messages;
  std::vector<Json> transcript;
  std::uint64_t save = 0;  // the save it comes from (EndedConversation::saves at that time)
};

// How many of the conversations saved last keep their local copy (saved conversation and transcript) once
// the backend holds them too. Older local copies are dropped: continuing one of those chats reads it back
// from the backend, as after a restart. A copy the backend has not confirmed is never dropped.
inline constexpr std::size_t kKeptConversations = 8;

// A run id whose conversation was saved at the end of a run.
struct EndedConversation {
  std::string run_id;
  std::uint64_t saves = 0;  // how many times it was saved
  bool stored = false;      // the backend took its latest save
};

// How long a run stays registered, with its final phase, after its last loop ended.
inline constexpr Clock::duration kRunLinger = std::chrono::seconds(4);

// How long a new request waits for the remembered facts before it goes on without them.
inline constexpr Clock::duration kMemoriesWait = std::chrono::seconds(3);

// Timeouts of the agent core, in one place so tests can shorten them on the state they register.
struct AgentTimings {
  Clock::duration confirmation = kConfirmationTimeout;
  Clock::duration memories_wait = kMemoriesWait;
  Clock::duration control_lock_poll = kControlLockPollInterval;
  Clock::duration extension_connect_poll = kExtensionConnectPollInterval;
  std::uint32_t extension_connect_polls = kExtensionConnectPolls;
  Clock::duration run_linger = kRunLinger;
};

// A run id reserved between the admission of a request and the registration of its run (see
// run_claims.h). `counted` claims hold one of the places of the run limit; a claim on an id that is being
// resumed exists from the moment the resumption begins, so that one id is resumed by one request at a time.
struct RunClaim {
  bool counted = false;
  // Woken (closed) when the claim ends; requests for the same id wait on them.
  std::vector<OneShot<bool>::Sender> waiters;
};

// The managed agent state, registered at start-up and alive for the whole process.
struct AgentState {
  // Taken before `runs`, never while `runs` is held: claims and registrations are checked and changed
  // together, so the run limit holds however many requests arrive at once.
  Guarded<std::map<std::string, std::shared_ptr<RunClaim>>> claims;
  // Every run that is live or ended less than a few seconds ago.
  Guarded<std::map<std::string, std::shared_ptr<AgentRun>>> runs;
  Guarded<std::map<std::string, SavedConversation>> conversations;
  // Each run id's events in the order recorded, as JSON values (never a screenshot frame).
  Guarded<std::map<std::string, std::vector<Json>>> transcripts;
  // Held by one run for the whole of a desktop-control hand-off.
  PermitLock desktop_lock;
  // The stores of each run id not yet sent, oldest first. An id is in the map exactly while one task sends
  // its stores one after another, so a later body never reaches the backend before an earlier one.
  Guarded<std::map<std::string, std::deque<ConversationStore>>> pending_stores;
  // The run ids with a saved conversation, least recently saved first.
  Guarded<std::deque<EndedConversation>> ended;
  // Held by emit_runs_changed from building a list to emitting it, so that lists reach the windows in the
  // order they were built and a stale list never arrives last.
  std::mutex runs_changed_order;
  AgentTimings timings;
};

// The run's seq and its summary, read as one snapshot (phase, step, activity, steps and confirm).
std::pair<std::uint64_t, RunSummary> run_summary_of(AgentRun& run);

// Stable sort by seq, ascending.
void sort_run_summaries(std::vector<std::pair<std::uint64_t, RunSummary>>& summaries);

// Moves the run's queued user messages, in order, to `messages` as {"role": "user", "content": text};
// true when at least one was moved.
bool drain_user_messages(AgentRun& run, std::vector<Json>& messages);

// Replaces the run's activity (none clears it). Emits nothing.
void set_run_activity(AgentRun& run, std::optional<std::string> activity);

// The step number a sub-agent reported, if any.
std::optional<std::uint32_t> current_run_step(AgentRun& run);

// True when the user queued at least one message on the run (nothing is taken out).
bool has_queued_messages(AgentRun& run);

}  // namespace kivo
