#include "agent/runs.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "agent/orb_link.h"
#include "agent/run_claims.h"
#include "agent/run_task.h"
#include "context/app.h"
#include "util/log.h"

namespace kivo {

namespace {
std::atomic<std::uint64_t> run_seq_counter{0};
}  // namespace

std::uint64_t next_run_seq() {
  return run_seq_counter.fetch_add(1);
}

void start_run(App& app, AppConfig config, std::string run_id, std::string title, std::uint64_t seq,
               std::vector<Json> messages) {
  auto run = std::make_shared<AgentRun>(run_id, std::move(title), seq);
  const auto state = app.state<AgentState>();
  if (!state) {
    // AgentState is registered at start-up, before any command or task can run.
    log_line("agent", fmt::format("cannot start run {}: the agent state is not registered", run_id));
    return;
  }
  std::vector<OneShot<bool>::Sender> woken;
  {
    // The claim (if any) turns into the registration in one step, so the places it held stay taken.
    auto claims = state->claims.lock();
    state->runs.lock()->insert_or_assign(run_id, run);
    end_claim_on_registration(*claims, run_id, woken);
  }
  woken.clear();  // requests waiting for this id look again, and now find the run registered
  emit_runs_changed(app);
  app.spawn(agent_run_task(app, std::move(config), std::move(run_id), std::move(run), std::move(messages)),
            "agent");
}

void emit_runs_changed(App& app) {
  const auto state = app.state<AgentState>();
  if (!state) return;
  // Building and emitting under one lock keeps the lists in build order: without it, a caller that built
  // an older list could emit it after a newer one, and the windows would keep showing the older state.
  std::lock_guard order(state->runs_changed_order);
  std::vector<std::pair<std::uint64_t, RunSummary>> summaries;
  {
    auto runs = state->runs.lock();
    summaries.reserve(runs->size());
    for (const auto& [id, run] : *runs)
      summaries.push_back(run_summary_of(*run));
  }
  sort_run_summaries(summaries);
  OrderedJson list = OrderedJson::array();
  for (const auto& [seq, summary] : summaries)
    list.push_back(summary);
  update_orb_for_runs(app, summaries.size());
  app.emit("runs:changed", list);
}

void set_run_phase(App& app, AgentRun& run, RunPhase phase, std::optional<std::uint32_t> step) {
  run.phase.set(phase);
  run.step.set(step);
  if (is_final_phase(phase)) set_run_activity(run, std::nullopt);
  emit_runs_changed(app);
}

void push_run_step(App& app, AgentRun& run, std::string text, bool ok) {
  {
    auto steps = run.steps.lock();
    steps->push_back(RunStep{std::move(text), ok});
    if (steps->size() > kMaxRunSteps)
      steps->erase(steps->begin(),
                   steps->begin() + static_cast<std::ptrdiff_t>(steps->size() - kMaxRunSteps));
  }
  emit_runs_changed(app);
}

}  // namespace kivo
