// The stored copy of a run's conversation on the backend: one PUT "/conversations/{run id}" per end of a
// loop, sent in the order the ends happened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "runtime/runtime.h"
#include "util/json.h"

namespace kivo {

class App;

// {"llm_messages", "status", "title", "transcript"}.
Json stored_conversation_body(const ConversationStore& store);

// Sends one store under the run id (the id percent-encoded as one path segment); a failure is only
// written as "[agent] could not persist conversation {id}: {message}". True when the backend took it.
Task<bool> persist_conversation(App& app, std::string run_id, std::string title, std::string status,
                                std::vector<Json> messages, std::vector<Json> transcript);

// Queues `store` behind the stores of the same run id not yet sent, and starts the task that sends them one
// after another when none runs for that id. Returns at once. Once the backend has taken a run id's latest
// save, forget_stored_conversations runs.
void queue_conversation_store(App& app, const std::shared_ptr<AgentState>& state, const std::string& run_id,
                              ConversationStore store);

// Notes a save of the run id's conversation (it becomes the most recent) and returns its number, for its
// ConversationStore.
std::uint64_t note_conversation_saved(AgentState& state, const std::string& run_id);

// Drops the saved conversation and the transcript of every run id but the kKeptConversations saved last,
// those whose latest save the backend has not taken, and those registered or claimed (a run that works,
// lingers or is being resumed).
void forget_stored_conversations(AgentState& state);

}  // namespace kivo
