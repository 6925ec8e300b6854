#include "agent/persistence.h"

#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "backend/requests.h"
#include "context/app.h"
#include "util/log.h"
#include "util/text.h"

namespace kivo {

namespace {

// Marks the run id's save `save` as taken by the backend; true when it is still the latest save.
bool mark_stored(AgentState& state, const std::string& run_id, std::uint64_t save) {
  auto ended = state.ended.lock();
  for (auto& entry : *ended) {
    if (entry.run_id != run_id) continue;
    if (entry.saves != save) return false;
    entry.stored = true;
    return true;
  }
  return false;
}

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
    const std::uint64_t save = next->save;
    const bool stored =
        co_await persist_conversation(app, run_id, std::move(next->title), std::move(next->status),
                                      std::move(next->messages), std::move(next->transcript));
    if (stored && mark_stored(*state, run_id, save)) forget_stored_conversations(*state);
  }
}

}  // namespace

Json stored_conversation_body(const ConversationStore& store) {
  return Json{{"title", store.title},
              {"status", store.status},
              {"llm_messages", store.messages},
              {"transcript", store.transcript}};
}

Task<bool> persist_conversation(App& app, std::string run_id, std::string title, std::string status,
                                std::vector<Json> messages, std::vector<Json> transcript) {
  Json body = stored_conversation_body(
      ConversationStore{std::move(title), std::move(status), std::move(messages), std::move(transcript)});
  const std::string path = "/conversations/" + percent_encode_segment(run_id);
  const auto reply = co_await authorized_request(app, HttpMethod::put, path, std::move(body));
  if (!reply) {
    log_line("agent", fmt::format("could not persist conversation {}: {}", run_id, reply.error().message()));
    co_return false;
  }
  co_return true;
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

std::uint64_t note_conversation_saved(AgentState& state, const std::string& run_id) {
  auto ended = state.ended.lock();
  std::uint64_t saves = 0;
  for (auto it = ended->begin(); it != ended->end(); ++it) {
    if (it->run_id != run_id) continue;
    saves = it->saves;
    ended->erase(it);
    break;
  }
  ended->push_back(EndedConversation{run_id, saves + 1, false});
  return saves + 1;
}

void forget_stored_conversations(AgentState& state) {
  // Held throughout, so that no run can be registered, resumed or continued under an id between the check
  // and the removal: a run that works goes on from its transcript and conversation.
  auto claims = state.claims.lock();
  auto runs = state.runs.lock();
  std::set<std::string, std::less<>> kept;
  {
    auto ended = state.ended.lock();
    const std::size_t newest = ended->size() > kKeptConversations ? ended->size() - kKeptConversations : 0;
    for (std::size_t i = 0; i < ended->size(); ++i) {
      const auto& entry = (*ended)[i];
      if (i >= newest || !entry.stored || claims->contains(entry.run_id) || runs->contains(entry.run_id)) {
        kept.insert(entry.run_id);
      }
    }
    std::erase_if(*ended, [&](const EndedConversation& entry) { return !kept.contains(entry.run_id); });
  }
  const auto forgotten = [&](const std::string& run_id) {
    return !kept.contains(run_id) && !claims->contains(run_id) && !runs->contains(run_id);
  };
  std::erase_if(*state.conversations.lock(), [&](const auto& entry) { return forgotten(entry.first); });
  std::erase_if(*state.transcripts.lock(), [&](const auto& entry) { return forgotten(entry.first); });
}

}  // namespace kivo
