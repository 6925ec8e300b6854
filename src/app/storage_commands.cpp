/*
 * Turns each command on stored conversations and memories into a backend call and decodes what the
 * reading ones get back. A KIVO_CO_TRY that fails ends the coroutine with that error, so the lines
 * below one run only after success.
 */
#include "app/storage_commands.h"

#include "backend/requests.h"
#include "util/text.h"

namespace kivo {

// Encoding keeps the id within its segment: "a/b" gives "/conversations/a%2Fb", not a deeper path.
std::string conversation_path(std::string_view id) {
  return "/conversations/" + percent_encode_segment(id);
}

std::string memory_path(std::string_view id) {
  return "/memory/" + percent_encode_segment(id);
}

Task<Result<std::vector<ConversationSummary>>> list_conversations(const App& app) {
  KIVO_CO_TRY(auto response, co_await authorized_request(app, HttpMethod::get, "/conversations"));
  co_return co_await read_record<std::vector<ConversationSummary>>(response);
}

Task<Result<LoadedConversation>> load_conversation(const App& app, std::string id) {
  KIVO_CO_TRY(auto response, co_await authorized_request(app, HttpMethod::get, conversation_path(id)));
  KIVO_CO_TRY(auto full, co_await read_record<ConversationFull>(response));
  co_return to_loaded_conversation(std::move(full));
}

Task<Status> delete_conversation(const App& app, AgentState& agent, std::string id) {
  KIVO_CO_TRY([[maybe_unused]] auto response,
              co_await authorized_request(app, HttpMethod::del, conversation_path(id)));
  // Each lock lasts for its own statement, so neither is held across a co_await or together with
  // the other.
  agent.conversations.lock()->erase(id);
  agent.transcripts.lock()->erase(id);
  co_return Status();
}

Task<Result<std::vector<MemoryEntry>>> memory_list(const App& app) {
  co_return co_await fetch_memories(app);
}

Task<Status> memory_delete(const App& app, std::string id) {
  KIVO_CO_TRY([[maybe_unused]] auto response,
              co_await authorized_request(app, HttpMethod::del, memory_path(id)));
  co_return Status();
}

}  // namespace kivo
