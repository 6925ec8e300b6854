#include "agent/confirmations.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "agent/events.h"
#include "agent/runs.h"
#include "context/app.h"
#include "runtime/oneshot.h"

namespace kivo {

namespace {

std::atomic<std::uint64_t> confirmation_counter{0};

std::shared_ptr<AgentRun> find_run(AgentState& state, const std::string& run_id) {
  auto runs = state.runs.lock();
  const auto it = runs->find(run_id);
  return it == runs->end() ? nullptr : it->second;
}

}  // namespace

Task<bool> request_confirmation(App& app, std::string run_id, std::shared_ptr<AgentRun> run,
                                std::string description) {
  const auto id = fmt::format("confirm-{}", confirmation_counter.fetch_add(1));
  auto [sender, receiver] = OneShot<bool>::make(app.executor());
  run->pending_confirms->lock()->insert_or_assign(id, std::move(sender));

  emit_agent_event(app, run_id, AgentEvent::ConfirmRequest{id, description});
  run->confirm.set(PendingConfirm{id, description});
  set_run_phase(app, *run, RunPhase::confirm, current_run_step(*run));

  const auto state = app.state<AgentState>();
  const auto timeout = state ? state->timings.confirmation : kConfirmationTimeout;
  bool approved = false;
  // agent_cancel sets the flag before it empties pending_confirms. A cancel that emptied the map before
  // the entry above was in it is therefore seen here, and the question does not wait.
  if (!run->cancelled()) {
    const auto outcome = co_await receiver.wait(timeout);
    approved = outcome.status == OneShotStatus::value && *outcome.value;
  }
  receiver = {};  // an answer that arrives from now on is lost

  run->pending_confirms->lock()->erase(id);
  run->confirm.set(std::nullopt);
  emit_agent_event(app, run_id, AgentEvent::ConfirmResolved{id, approved});
  set_run_phase(app, *run, RunPhase::running, current_run_step(*run));
  co_return approved;
}

void agent_confirm(AgentState& state, const std::string& run_id, const std::string& confirm_id,
                   bool approved) {
  const auto run = find_run(state, run_id);
  if (!run) return;
  std::optional<OneShot<bool>::Sender> sender;
  {
    auto pending = run->pending_confirms->lock();
    const auto it = pending->find(confirm_id);
    if (it == pending->end()) return;
    sender = std::move(it->second);
    pending->erase(it);
  }
  (void)sender->send(approved);  // fails only when the question already gave up waiting
}

void agent_cancel(AgentState& state, const std::string& run_id) {
  const auto run = find_run(state, run_id);
  if (!run) return;
  run->cancel_flag->store(true);
  auto pending = run->pending_confirms->take();
  for (auto& [id, sender] : pending)
    (void)sender.send(false);
}

}  // namespace kivo
