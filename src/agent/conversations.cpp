#include "agent/conversations.h"

#include <utility>

#include "agent/agent_state.h"
#include "agent/persistence.h"
#include "app/app.h"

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
  // The stored form replaces every image with a text marker (to_backend_messages, with the backend's model
  // calls); until that lands the copy goes out as it is, and persist_conversation stores nothing yet.
  std::vector<Json> stored = messages;
  app.spawn(persist_conversation(app, run_id, title, status, std::move(stored), std::move(transcript)),
            "agent");
}

}  // namespace kivo
