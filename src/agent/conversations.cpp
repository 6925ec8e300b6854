#include "agent/conversations.h"

#include <utility>

#include "agent/agent_state.h"
#include "agent/persistence.h"
#include "backend/backend_messages.h"
#include "context/app.h"

namespace kivo {

void save_conversation(App& app, const std::string& run_id, const std::string& title,
                       const std::vector<Json>& messages, const std::string& status) {
  const auto state = app.state<AgentState>();
  if (!state) return;
  state->conversations.lock()->insert_or_assign(run_id, SavedConversation{title, messages});
  ConversationStore store{title, status, {}, {}, note_conversation_saved(*state, run_id)};
  {
    auto transcripts = state->transcripts.lock();
    if (const auto it = transcripts->find(run_id); it != transcripts->end()) store.transcript = it->second;
  }
  store.messages.reserve(messages.size());
  for (const Json& message : messages)
    store.messages.push_back(to_backend_messages(message));
  // Queued here, in the order of the ends, so that the stores of one run reach the backend in that order.
  queue_conversation_store(app, state, run_id, std::move(store));
}

}  // namespace kivo
