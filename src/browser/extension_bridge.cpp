#include "browser/extension_bridge.h"

#include <utility>

#include "browser/bridge_requests.h"

namespace kivo {

ExtensionBridge::ExtensionBridge(std::shared_ptr<BrowserState> state) : state_(std::move(state)) {}

bool ExtensionBridge::browser_connected() {
  return kivo::browser_connected(*state_);
}

Task<Result<Json>> ExtensionBridge::browser_request(App& /*app*/, std::string action, Json params) {
  co_return co_await kivo::browser_request(*state_, std::move(action), std::move(params));
}

Task<Result<TabList>> ExtensionBridge::browser_list_tabs(App& /*app*/) {
  co_return co_await kivo::browser_list_tabs(*state_);
}

Task<Result<BrowserOutcome>> ExtensionBridge::browser_operator(
    App& /*app*/, BrowserConfig /*config*/, std::shared_ptr<AgentRun> /*run*/, std::string /*run_id*/,
    std::string /*call_id*/, std::string /*subtask*/, std::optional<std::string> /*locale*/) {
  co_return Error("the browser operator is not available yet");
}

}  // namespace kivo
