#include "agent/agent_send.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent/agent_state.h"
#include "agent/events.h"
#include "agent/run_claims.h"
#include "agent/runs.h"
#include "backend/records.h"
#include "backend/requests.h"
#include "context/app.h"
#include "runtime/oneshot.h"
#include "settings/config_state.h"
#include "util/text.h"

namespace kivo {
namespace {

// True while the run will still read a queued message: its phase is live, or it has ended with messages
// queued that its task is about to continue with (unless the run was cancelled, which drops them).
bool takes_messages(AgentRun& run) {
  if (!is_final_phase(run.phase.get())) return true;
  return !run.cancelled() && has_queued_messages(run);
}

// What a message finds for its run id: a run that took it, another message resuming the id (wait for it),
// or the id claimed for this message's resumption.
struct Arrival {
  bool queued = false;
  std::optional<OneShot<bool>::Receiver> wait;
  std::optional<ClaimHandle> claim;
};

Arrival arrive(App& app, const std::shared_ptr<AgentState>& state, const std::string& run_id,
               const std::string& message) {
  Arrival arrival;
  auto claims = state->claims.lock();
  if (const auto it = claims->find(run_id); it != claims->end()) {
    auto [sender, receiver] = OneShot<bool>::make(app.executor());
    it->second->waiters.push_back(std::move(sender));
    arrival.wait.emplace(std::move(receiver));
    return arrival;
  }
  {
    auto runs = state->runs.lock();
    if (const auto found = runs->find(run_id); found != runs->end() && takes_messages(*found->second)) {
      found->second->queued_messages.lock()->push_back(message);
      arrival.queued = true;
      return arrival;
    }
  }
  auto claim = std::make_shared<RunClaim>();
  claims->emplace(run_id, claim);
  arrival.claim.emplace(state, run_id, std::move(claim));
  return arrival;
}

// The stored conversation, its transcript adopted when this process has none for the id.
Task<Result<SavedConversation>> fetch_conversation(App& app, AgentState& state, const std::string& run_id) {
  std::string path = "/conversations/" + percent_encode_segment(run_id);
  auto response = co_await authorized_request(app, HttpMethod::get, std::move(path));
  if (!response) co_return Error(std::string(kChatUnavailable), std::move(response).error());
  auto stored = co_await read_record<ConversationFull>(*response);
  if (!stored) co_return Error(std::string(kChatUnavailable), std::move(stored).error());
  {
    auto transcripts = state.transcripts.lock();
    transcripts->try_emplace(run_id, std::move(stored->transcript));
  }
  co_return SavedConversation{std::move(stored->title), std::move(stored->llm_messages)};
}

}  // namespace

// g++ 12 reports a mismatched operator delete for this coroutine's frame once the calls in it are inlined;
// the frame is allocated and freed by the awaitable's own pair of operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<Status> agent_send(App& app, const ConfigState& settings, std::string run_id, std::string message) {
  AppConfig config = settings.get();
  const auto state = app.state<AgentState>();
  if (!state) co_return make_error("the agent state is not registered");  // registered at start-up

  std::optional<ClaimHandle> claim;
  while (!claim) {
    Arrival arrival = arrive(app, state, run_id, message);
    if (arrival.queued) {
      emit_agent_event(app, run_id, AgentEvent::UserMessage{message});
      co_return Status{};
    }
    if (arrival.wait) {
      co_await arrival.wait->wait(kResumeRecheck);
      continue;
    }
    claim.emplace(std::move(*arrival.claim));
  }

  std::optional<SavedConversation> conversation;
  {
    auto conversations = state->conversations.lock();
    auto node = conversations->extract(run_id);
    if (!node.empty()) conversation = std::move(node.mapped());
  }
  if (!conversation) {
    auto fetched = co_await fetch_conversation(app, *state, run_id);
    // The reason (signed out, unreachable, unknown id, unreadable body) is not shown.
    if (!fetched) co_return Error(std::string(kChatUnavailable));
    conversation = std::move(fetched).value();
  }

  if (!count_resumed_claim(*state, *claim)) {
    // Kept here, so a later attempt goes on from it without asking the backend again.
    state->conversations.lock()->insert_or_assign(run_id, std::move(*conversation));
    co_return run_limit_error();
  }

  emit_agent_event(app, run_id, AgentEvent::UserMessage{message});
  std::vector<Json> messages = std::move(conversation->messages);
  messages.push_back(Json{{"role", "user"}, {"content", std::move(message)}});
  const std::uint64_t seq = next_run_seq();
  start_run(app, std::move(config), run_id, std::move(conversation->title), seq, std::move(messages));
  co_return Status{};
}
#pragma GCC diagnostic pop

}  // namespace kivo
