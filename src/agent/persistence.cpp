#include "agent/persistence.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "backend/requests.h"
#include "context/app.h"
#include "util/log.h"
#include "util/text.h"

namespace kivo {

namespace {

// Sends the queued stores of `run_id` in order until none is left, then gives up the id so the next store
// starts a new sender. Stores of other ids are not held up.
Task<void> send_conversation_stores(App& app, std::shared_ptr<AgentState> state, std::string run_id) {
  for (;;) {
    std::optional<ConversationStore> next;
    {
      auto pending = state->pending_stores.lock();
      const auto it = pending->find(run_id);
      if (it == pending->end()) co_return;
      if (it->second.empty()) {
        pending->erase(it);
        co_return;
      }
      next = std::move(it->second.front());
      it->second.pop_front();
    }
    co_await persist_conversation(app, run_id, std::move(next->title), std::move(next->status),
                                  std::move(next->messages), std::move(next->transcript));
  }
}

}  // namespace

Json stored_conversation_body(const ConversationStore& store) {
  return Json{{"title", store.title},
              {"status", store.status},
              {"llm_messages", store.messages},
              {"transcript", store.transcript}};
}

Task<void> persist_conversation(App& app, std::string run_id, std::string title, std::string status,
                                std::vector<Json> messages, std::vector<Json> transcript) {
  Json body = stored_conversation_body(
      ConversationStore{std::move(title), std::move(status), std::move(messages), std::move(transcript)});
  const std::string path = "/conversations/" + percent_encode_segment(run_id);
  const auto reply = co_await authorized_request(app, HttpMethod::put, path, std::move(body));
  if (!reply)
    log_line("agent", fmt::format("could not persist conversation {}: {}", run_id, reply.error().message()));
}

void queue_conversation_store(App& app, const std::shared_ptr<AgentState>& state, const std::string& run_id,
                              ConversationStore store) {
  bool start_sender = false;
  {
    auto pending = state->pending_stores.lock();
    auto [it, inserted] = pending->try_emplace(run_id);
    it->second.push_back(std::move(store));
    start_sender = inserted;
  }
  if (start_sender) app.spawn(send_conversation_stores(app, state, run_id), "agent");
}

}  // namespace kivo
