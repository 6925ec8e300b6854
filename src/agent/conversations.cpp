#include "agent/conversations.h"

#include <utility>

#include "agent/agent_state.h"
#include "agent/persistence.h"
#include "app/app.h"
#include "backend/backend_messages.h"

namespace kivo {

void save_conversation(App& app, const std::string& run_id, const std::string& title,
                       const std::vector<Json>& messages, const std::string& status) {
  const auto state = app.state<AgentState>();
  if (!state) return;
  state->conversations.lock()->insert_or_assign(run_id, SavedConversation{title, messages});
  std::vector<Json> transcript;
  {
    auto transcripts = state->transcripts.lock();
    if (const auto it = transcripts->find(run_id); it != transcripts->end()) transcript = it->second;
  }
  // The stored copy has every image replaced by a text marker; the local one keeps them.
  std::vector<Json> stored;
  stored.reserve(messages.size());
  for (const auto& message : messages)
    stored.push_back(to_backend_messages(message));
  app.spawn(persist_conversation(app, run_id, title, status, std::move(stored), std::move(transcript)),
            "agent");
}

}  // namespace kivo
