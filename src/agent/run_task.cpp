#include "agent/run_task.h"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/events.h"
#include "agent/loop.h"
#include "agent/runs.h"
#include "context/app.h"
#include "util/log.h"

namespace kivo {

namespace {

// What a run goes on with after its loop ended: the messages queued meanwhile and the conversation the
// loop stored.
struct Continuation {
  std::vector<std::string> queued;
  SavedConversation conversation;
};

// Decides, under the registry's lock where agent_send decides whether a message joins the queue or
// resumes the conversation as a new run, whether the ended run goes on: only with queued messages, not
// cancelled, and with its stored conversation still there (the user may have deleted the chat). The
// queue is emptied either way and the run is live again only when it goes on, so a message either reaches
// a run that will read it or finds the run ended for good; one id never has two runs working.
std::optional<Continuation> take_continuation(App& app, const std::string& run_id, AgentRun& run) {
  const auto state = app.state<AgentState>();
  std::optional<Guarded<std::map<std::string, std::shared_ptr<AgentRun>>>::Access> runs;
  if (state) runs.emplace(state->runs.lock());
  auto queued = run.queued_messages.take();
  if (queued.empty() || run.cancelled() || !state) return std::nullopt;
  auto node = state->conversations.lock()->extract(run_id);
  if (node.empty()) return std::nullopt;  // deleted meanwhile: the texts are dropped with it
  run.phase.set(RunPhase::running);
  return Continuation{std::move(queued), std::move(node.mapped())};
}

// Removes the run from the registry unless another record (a resumed run) took its id meanwhile.
void remove_run(App& app, const std::string& run_id, const std::shared_ptr<AgentRun>& run) {
  const auto state = app.state<AgentState>();
  if (!state) return;
  auto runs = state->runs.lock();
  if (const auto it = runs->find(run_id); it != runs->end() && it->second == run) runs->erase(it);
}

// A loop that ended by an exception instead of an end of its own: the run ends with an error, so that it is
// never shown working for ever and its place is given back after the linger.
void end_failed_run(App& app, const std::string& run_id, AgentRun& run, const std::string& what) {
  log_line("agent", fmt::format("run {} failed: {}", run_id, what));
  try {
    emit_agent_event(app, run_id, AgentEvent::Error{fmt::format("internal error: {}", what)});
  } catch (...) {
    // The run still ends below.
  }
  try {
    set_run_phase(app, run, RunPhase::error, std::nullopt);
  } catch (...) {
    run.phase.set(RunPhase::error);
  }
}

}  // namespace

Task<void> agent_run_task(App& app, AppConfig config, std::string run_id, std::shared_ptr<AgentRun> run,
                          std::vector<Json> messages) {
  for (;;) {
    std::optional<std::string> escaped;
    try {
      co_await agent_loop(app, config, run_id, run, std::move(messages));
    } catch (const std::exception& error) {
      escaped = error.what();
    } catch (...) {
      escaped = "unknown error";
    }
    if (escaped) end_failed_run(app, run_id, *run, *escaped);

    // Messages the user queued after the loop's last look continue the same run, from the conversation
    // the loop stored at its end. A cancelled run, or one whose conversation is gone, drops them.
    auto next = take_continuation(app, run_id, *run);
    if (!next) break;
    messages = std::move(next->conversation.messages);
    for (const auto& text : next->queued)
      messages.push_back(Json{{"role", "user"}, {"content", text}});
    set_run_phase(app, *run, RunPhase::running, std::nullopt);
  }

  const auto state = app.state<AgentState>();
  co_await sleep_for(state ? state->timings.run_linger : kRunLinger);
  remove_run(app, run_id, run);
  emit_runs_changed(app);
}

}  // namespace kivo
