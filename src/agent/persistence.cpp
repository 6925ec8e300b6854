#include "agent/persistence.h"

namespace kivo {

// The backend store is wired in here with the backend's conversation endpoint; until then a saved
// conversation lives only in AgentState.
Task<void> persist_conversation(App& /*app*/, std::string /*run_id*/, std::string /*title*/,
                                std::string /*status*/, std::vector<Json> /*messages*/,
                                std::vector<Json> /*transcript*/) {
  co_return;
}

}  // namespace kivo
