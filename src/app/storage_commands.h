// Stored conversations and remembered facts on the backend: listing, loading and deleting them. Each call is
// one authorised request; ids go into the path as one percent-encoded segment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_state.h"
#include "backend/records.h"
#include "context/app.h"
#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

// "/conversations/{id}" and "/memory/{id}", the id percent-encoded as one segment.
std::string conversation_path(std::string_view id);
std::string memory_path(std::string_view id);

Task<Result<std::vector<ConversationSummary>>> list_conversations(const App& app);
// The stored conversation without its chat messages; always read from the backend.
Task<Result<LoadedConversation>> load_conversation(const App& app, std::string id);
// Deletes it on the backend; once the backend accepted, also the saved conversation and the transcript
// that `agent` keeps for the id. A refused delete changes nothing here.
Task<Status> delete_conversation(const App& app, AgentState& agent, std::string id);
Task<Result<std::vector<MemoryEntry>>> memory_list(const App& app);
Task<Status> memory_delete(const App& app, std::string id);

}  // namespace kivo
