// Agent request intake: `spawn_agent` turns a typed request (with the text selected in another program,
// or a request from the open Word or Excel document) into a started run. It waits briefly for the
// remembered facts, admits the run within the run limit, names and numbers it, prepares its folders and
// its first two chat messages, announces it and hands it to start_run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

class App;
class ConfigState;

// A title holds at most this many characters of the prompt ("…" is added when it was cut).
inline constexpr std::size_t kRunTitleMaxChars = 48;

// The first line of the prompt that is not blank, trimmed and cut to kRunTitleMaxChars characters (with
// "…" when cut); "Task" when every line is blank.
std::string run_title_from_prompt(std::string_view prompt);

// The attachment when it holds anything but white space; none otherwise.
std::optional<std::string> effective_attachment(const std::optional<std::string>& attachment);

// The first user message: the prompt, or, with an attachment (already checked by effective_attachment),
// the prompt followed by the attachment as the subject of the task. Both are used as received.
std::string task_text(const std::string& prompt, const std::optional<std::string>& attachment);

// The folders a new run is told about and prepares.
struct RunFolders {
  std::vector<std::filesystem::path> allowed_roots;
  std::filesystem::path output_dir;
  std::filesystem::path scratchpad_dir;  // <hidden work folder>/scratchpad
  std::filesystem::path backups_dir;     // <hidden work folder>/backups
};
RunFolders run_folders(const AppConfig& config);

// [{"role": "system", "content": the prompt (with the Office section for "word" or "excel")},
//  {"role": "user", "content": the task text}].
std::vector<Json> new_run_messages(const AppConfig& config, const RunFolders& folders,
                                   const std::vector<std::string>& memories, const std::string& task,
                                   const std::optional<std::string>& office_app);

// The remembered facts ("content" of each entry, in the backend's order), waiting at most
// AgentState::timings.memories_wait; a failure or the time-out gives none.
Task<std::vector<std::string>> remembered_facts(App& app);

// IPC command body: starts a run and answers its id. The only error is the run limit
// ("already running 4 agents — wait for one to finish"), given after the remembered facts were awaited.
Task<Result<std::string>> spawn_agent(App& app, const ConfigState& settings, std::string prompt,
                                      std::optional<std::string> attachment,
                                      std::optional<std::string> office_app);

}  // namespace kivo
