#include "agent/intake.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/agent_state.h"
#include "agent/events.h"
#include "agent/run_claims.h"
#include "agent/runs.h"
#include "agent/system_prompt.h"
#include "backend/requests.h"
#include "context/app.h"
#include "runtime/blocking.h"
#include "runtime/oneshot.h"
#include "settings/config_state.h"
#include "settings/folders.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Runs on the runtime by itself, so that a slow backend keeps only this task waiting: the request goes on
// without the facts once the wait is over.
Task<void> fetch_facts_into(App& app, OneShot<std::vector<std::string>>::Sender sender) {
  auto entries = co_await fetch_memories(app);
  if (!entries) co_return;  // the sender is dropped: the wait ends with nothing
  std::vector<std::string> facts;
  facts.reserve(entries->size());
  for (auto& entry : *entries)
    facts.push_back(std::move(entry.content));
  sender.send(std::move(facts));
}

// What a new run starts from, once its place is taken and its folders are made.
struct NewRun {
  AppConfig config;
  RunFolders folders;
  std::vector<std::string> memories;
  std::string prompt;
  std::optional<std::string> attachment;
  std::optional<std::string> office_app;
};

// Names the run, builds its first two messages, announces it and registers it under the claimed id.
std::string start_new_run(App& app, const ClaimHandle& claim, std::uint64_t seq, NewRun run) {
  std::string title = run_title_from_prompt(run.prompt);
  std::optional<std::string> attachment = effective_attachment(run.attachment);
  const std::string task = task_text(run.prompt, attachment);
  std::vector<Json> messages = new_run_messages(run.config, run.folders, run.memories, task, run.office_app);

  const std::string& run_id = claim.run_id();
  emit_agent_event(app, run_id, AgentEvent::Started{title, std::move(run.prompt), std::move(attachment)});
  start_run(app, std::move(run.config), run_id, std::move(title), seq, std::move(messages));
  return run_id;
}

}  // namespace

std::string run_title_from_prompt(std::string_view prompt) {
  std::size_t start = 0;
  while (start <= prompt.size()) {
    const std::size_t end = std::min(prompt.find('\n', start), prompt.size());
    std::string_view line = prompt.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = unicode_trim(line);
    if (!trimmed.empty()) {
      const std::size_t cut = utf8_first_chars(trimmed, kRunTitleMaxChars).size();
      std::string title(trimmed.substr(0, cut));
      if (cut < trimmed.size()) title += "…";
      return title;
    }
    start = end + 1;
  }
  return "Task";
}

std::optional<std::string> effective_attachment(const std::optional<std::string>& attachment) {
  if (!attachment || unicode_trim(*attachment).empty()) return std::nullopt;
  return attachment;
}

std::string task_text(const std::string& prompt, const std::optional<std::string>& attachment) {
  if (!attachment) return prompt;
  return fmt::format(
      "{}\n\nThe user has this text selected in their app; treat it as the subject of the task:\n\n{}",
      prompt, *attachment);
}

RunFolders run_folders(const AppConfig& config) {
  const auto work = hidden_work_dir(config);
  return RunFolders{effective_allowed_roots(config.agent), default_output_dir(config), work / "scratchpad",
                    work / "backups"};
}

std::vector<Json> new_run_messages(const AppConfig& config, const RunFolders& folders,
                                   const std::vector<std::string>& memories, const std::string& task,
                                   const std::optional<std::string>& office_app) {
  const SystemPromptInputs inputs{folders.allowed_roots, folders.output_dir, folders.scratchpad_dir,
                                  folders.backups_dir,   config.profile,     memories};
  std::string system = build_system_prompt(inputs);
  if (office_app) {
    if (const auto section = office_context_section(*office_app)) system += *section;
  }
  std::vector<Json> messages;
  messages.push_back(Json{{"role", "system"}, {"content", std::move(system)}});
  messages.push_back(Json{{"role", "user"}, {"content", task}});
  return messages;
}

Task<std::vector<std::string>> remembered_facts(App& app) {
  const auto state = app.state<AgentState>();
  const Clock::duration wait = state ? state->timings.memories_wait : kMemoriesWait;
  auto [sender, receiver] = OneShot<std::vector<std::string>>::make(app.executor());
  app.spawn(fetch_facts_into(app, std::move(sender)), "agent");
  auto outcome = co_await receiver.wait(wait);
  if (outcome.status != OneShotStatus::value) co_return std::vector<std::string>{};
  co_return std::move(*outcome.value);
}

// g++ 12 reports a mismatched operator delete for this coroutine's frame once the calls in it are inlined;
// the frame is allocated and freed by the awaitable's own pair of operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<Result<std::string>> spawn_agent(App& app, const ConfigState& settings, std::string prompt,
                                      std::optional<std::string> attachment,
                                      std::optional<std::string> office_app) {
  AppConfig config = settings.get();
  const std::vector<std::string> memories = co_await remembered_facts(app);

  const auto state = app.state<AgentState>();
  if (!state) co_return make_error("the agent state is not registered");  // registered at start-up
  // The limit is checked and the place taken in one step; start_run turns the claim into the
  // registration, so requests arriving together can never register more runs than the limit.
  auto claim = claim_new_run(state);
  if (!claim) co_return run_limit_error();
  const std::uint64_t seq = next_run_seq();

  RunFolders folders = run_folders(config);
  // Folders that cannot be made are left to the agent; the prompt names them all the same.
  auto make_folders = [scratchpad = folders.scratchpad_dir, backups = folders.backups_dir] {
    std::error_code ignored;
    std::filesystem::create_directories(scratchpad, ignored);
    std::filesystem::create_directories(backups, ignored);
  };
  co_await run_blocking(std::move(make_folders));

  NewRun run{std::move(config), std::move(folders),    memories,
             std::move(prompt), std::move(attachment), std::move(office_app)};
  co_return start_new_run(app, *claim, seq, std::move(run));
}
#pragma GCC diagnostic pop

}  // namespace kivo
