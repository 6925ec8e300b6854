#include "agent/run_task.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/loop.h"
#include "agent/runs.h"
#include "app/app.h"

namespace kivo {

namespace {

// The conversation the loop left under the run id, taken out of AgentState; none when AgentState is not
// registered or the conversation was deleted meanwhile.
std::optional<SavedConversation> take_saved_conversation(App& app, const std::string& run_id) {
  const auto state = app.state<AgentState>();
  if (!state) return std::nullopt;
  auto conversations = state->conversations.lock();
  auto node = conversations->extract(run_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// The messages queued on the ended run, when it is to go on with them (not cancelled); the run is then
// live again. Decided under the registry's lock, where agent_send decides whether a message joins the
// queue or resumes the conversation as a new run: a message either reaches this run or finds it ended
// for good, never both, so one id never has two runs working.
std::vector<std::string> take_queued_to_continue(App& app, AgentRun& run) {
  const auto state = app.state<AgentState>();
  std::optional<Guarded<std::map<std::string, std::shared_ptr<AgentRun>>>::Access> runs;
  if (state) runs.emplace(state->runs.lock());
  auto queued = run.queued_messages.take();
  if (queued.empty() || run.cancelled()) return {};
  run.phase.set(RunPhase::running);
  return queued;
}

// Removes the run from the registry unless another record (a resumed run) took its id meanwhile.
void remove_run(App& app, const std::string& run_id, const std::shared_ptr<AgentRun>& run) {
  const auto state = app.state<AgentState>();
  if (!state) return;
  auto runs = state->runs.lock();
  if (const auto it = runs->find(run_id); it != runs->end() && it->second == run) runs->erase(it);
}

}  // namespace

Task<void> agent_run_task(App& app, AppConfig config, std::string run_id, std::shared_ptr<AgentRun> run,
                          std::vector<Json> messages) {
  for (;;) {
    co_await agent_loop(app, config, run_id, run, std::move(messages));

    // Messages the user queued after the loop's last look continue the same run, from the conversation
    // the loop stored at its end. A cancelled run, or one whose conversation is gone, drops them.
    const RunPhase ended = run->phase.get();
    const auto queued = take_queued_to_continue(app, *run);
    if (queued.empty()) break;
    auto saved = take_saved_conversation(app, run_id);
    if (!saved) {
      set_run_phase(app, *run, ended, std::nullopt);
      break;
    }
    messages = std::move(saved->messages);
    for (const auto& text : queued)
      messages.push_back(Json{{"role", "user"}, {"content", text}});
    set_run_phase(app, *run, RunPhase::running, std::nullopt);
  }

  const auto state = app.state<AgentState>();
  co_await sleep_for(state ? state->timings.run_linger : kRunLinger);
  remove_run(app, run_id, run);
  emit_runs_changed(app);
}

}  // namespace kivo
