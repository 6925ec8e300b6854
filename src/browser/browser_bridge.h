// The paired browser extension and the browser operator as the agent's control_browser tool uses them.
// Start-up registers the implementation as a managed state of this type.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/tools/sandbox.h"
#include "browser/tab_list.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

class App;

// How a browser operator run ended: its final text, and whether the tabs it opened stay open.
struct BrowserOutcome {
  std::string text;
  bool keep_open = false;
};

class BrowserBridge {
 public:
  virtual ~BrowserBridge() = default;

  // True while a paired extension connection is held.
  virtual bool browser_connected() = 0;

  // Sends one command ("new_tab", "navigate", "close_tab", "switch_tab", ...) to the paired extension and
  // waits for its reply: the reply's "data", or a failure (no connection, time-out, closed connection,
  // the extension's error).
  virtual Task<Result<Json>> browser_request(App& app, std::string action, Json params) = 0;

  // "list_tabs": the tabs, or the failure of the request (callers that need no distinction treat a
  // failure as no tabs and no active tab).
  virtual Task<Result<TabList>> browser_list_tabs(App& app) = 0;

  // Drives the browser for one subtask until its model reports done, asks for input, runs out of steps or
  // is stopped (it watches the run's cancel flag and queued user messages itself), emitting the browser
  // events with `call_id` as their "id". `roots` are the run's allowed folders: upload_file paths must lie
  // inside them.
  virtual Task<Result<BrowserOutcome>> browser_operator(App& app, BrowserConfig config, AllowedRoots roots,
                                                        std::shared_ptr<AgentRun> run, std::string run_id,
                                                        std::string call_id, std::string subtask,
                                                        std::optional<std::string> locale) = 0;
};

}  // namespace kivo
