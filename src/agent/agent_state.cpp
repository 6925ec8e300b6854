/*
 * Builds what the windows are shown of a run and carries queued user messages into its chat. A
 * run's fields sit behind separate locks; run_summary_of copies them into one plain RunSummary,
 * which the to_json overloads then write without touching the run again. The seq returned beside
 * the summary is what sort_run_summaries orders by.
 */
#include "agent/agent_state.h"

#include <algorithm>

namespace kivo {

std::string_view run_phase_name(RunPhase phase) {
  switch (phase) {
    case RunPhase::running:
      return "running";
    case RunPhase::waiting:
      return "waiting";
    case RunPhase::confirm:
      return "confirm";
    case RunPhase::done:
      return "done";
    case RunPhase::error:
      return "error";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn about a phase without a case.
  return "error";
}

void to_json(OrderedJson& json, RunPhase phase) {
  json = std::string(run_phase_name(phase));
}

void to_json(OrderedJson& json, const RunStep& step) {
  json = OrderedJson::object();
  json["text"] = step.text;
  json["ok"] = step.ok;
}

void to_json(OrderedJson& json, const PendingConfirm& confirm) {
  json = OrderedJson::object();
  json["id"] = confirm.id;
  json["description"] = confirm.description;
}

void to_json(OrderedJson& json, const RunSummary& summary) {
  json = OrderedJson::object();
  json["id"] = summary.id;
  json["title"] = summary.title;
  json["phase"] = summary.phase;
  json["step"] = summary.step ? OrderedJson(*summary.step) : OrderedJson(nullptr);
  json["activity"] = summary.activity ? OrderedJson(*summary.activity) : OrderedJson(nullptr);
  json["steps"] = summary.steps;
  json["confirm"] = summary.confirm ? OrderedJson(*summary.confirm) : OrderedJson(nullptr);
}

AgentRun::AgentRun(std::string id_, std::string title_, std::uint64_t seq_)
    : id(std::move(id_)),
      title(std::move(title_)),
      seq(seq_),
      cancel_flag(std::make_shared<std::atomic<bool>>(false)),
      pending_confirms(std::make_shared<PendingConfirms>()),
      activity(std::optional<std::string>("Thinking")),
      phase(RunPhase::running) {}

std::pair<std::uint64_t, RunSummary> run_summary_of(AgentRun& run) {
  RunSummary summary;
  summary.id = run.id;
  summary.title = run.title;
  {
    // The phase lock stays held while the other fields are read, and all are taken in the order
    // phase, step, activity, steps, confirm. Another order could deadlock with a thread that holds
    // a later lock and wants an earlier one.
    auto phase = run.phase.lock();
    summary.phase = *phase;
    summary.step = current_run_step(run);
    auto activity = run.activity.lock();
    auto steps = run.steps.lock();
    auto confirm = run.confirm.lock();
    summary.activity = *activity;
    summary.steps = *steps;
    summary.confirm = *confirm;
  }  // released as confirm, steps, activity, phase
  return {run.seq, std::move(summary)};
}

void sort_run_summaries(std::vector<std::pair<std::uint64_t, RunSummary>>& summaries) {
  // Seqs 7, 3, 5 become 3, 5, 7.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool drain_user_messages(AgentRun& run, std::vector<Json>& messages) {
  // Empties the queue in one step, so a text queued after this stays for the next call.
  const auto queued = run.queued_messages.take();
  for (const auto& text : queued)
    messages.push_back(Json{{"role", "user"}, {"content", text}});
  return !queued.empty();
}

void set_run_activity(AgentRun& run, std::optional<std::string> activity) {
  run.activity.set(std::move(activity));
}

std::optional<std::uint32_t> current_run_step(AgentRun& run) {
  return run.step.get();
}

bool has_queued_messages(AgentRun& run) {
  return !run.queued_messages.lock()->empty();
}

}  // namespace kivo
