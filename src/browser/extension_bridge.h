// The `BrowserBridge` that start-up registers: the paired extension of the bridge server, reached through
// the connection slot of `BrowserState`.
#pragma once

#include <memory>

#include "browser/browser_bridge.h"
#include "browser/browser_operator.h"
#include "browser/browser_state.h"

namespace kivo {

class ExtensionBridge : public BrowserBridge {
 public:
  explicit ExtensionBridge(std::shared_ptr<BrowserState> state);

  bool browser_connected() override;
  Task<Result<Json>> browser_request(App& app, std::string action, Json params) override;
  Task<Result<TabList>> browser_list_tabs(App& app) override;
  Task<Result<BrowserOutcome>> browser_operator(App& app, BrowserConfig config, AllowedRoots roots,
                                                std::shared_ptr<AgentRun> run, std::string run_id,
                                                std::string call_id, std::string subtask,
                                                std::optional<std::string> locale) override;

  // The browser operator's pause after a failed page read; tests shorten it.
  Clock::duration page_read_retry = kBrowserPageReadRetryPause;

 private:
  std::shared_ptr<BrowserState> state_;
};

}  // namespace kivo
