// The browser operator: the sub-agent that carries out one control_browser hand-off. Each step it reads a
// snapshot of the page through the bridge, shows the model the subtask, the page (a window of a long
// snapshot) and its own step log, and runs the one action or the batch of up to eight actions of the reply,
// reporting every step to the windows as browser events. It ends when the model answers "done" or "ask",
// when the user stops the run or writes to it, when the chat model fails, or, at the step limit or when it
// keeps repeating itself, with a final answer written by one more model call (browser_finalize).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/tools/sandbox.h"
#include "browser/browser_bridge.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

class App;

// The pause after a failed page read, the only pause of the step loop.
inline constexpr Clock::duration kBrowserPageReadRetryPause = std::chrono::milliseconds(600);
// The most actions of one reply that run.
inline constexpr std::size_t kMaxBatchActions = 8;
// The snapshot's element limit asked of the extension.
inline constexpr int kSnapshotMaxElements = 4000;

struct BrowserOperatorRequest {
  BrowserConfig config;  // max_steps
  AllowedRoots roots;    // the run's allowed folders; upload_file paths must lie inside them
  std::shared_ptr<AgentRun> run;
  std::string run_id;
  std::string call_id;  // the "id" of every browser event
  std::string subtask;
  std::optional<std::string> locale;
  Clock::duration page_read_retry = kBrowserPageReadRetryPause;
};

// Runs the operator on `bridge` (whose browser_request reaches the paired extension). The caller holds the
// browser-control lock and has prepared the tab. Fails only when a chat model call fails.
Task<Result<BrowserOutcome>> run_browser_operator(App& app, BrowserBridge& bridge,
                                                  BrowserOperatorRequest request);

// The final answer from the step log and the last window; never fails.
Task<std::string> browser_finalize(App& app, std::string subtask, std::optional<std::string> locale,
                                   std::vector<std::string> step_log, std::string last_window);

// The step-log entries a model call is shown: the newest, at most 24 and 30,000 characters with a line feed
// each (the newest always), oldest first; `omitted` the number left out.
struct ShownLog {
  std::vector<std::string> entries;
  std::size_t omitted = 0;
};
ShownLog shown_log_entries(const std::vector<std::string>& step_log);

}  // namespace kivo
