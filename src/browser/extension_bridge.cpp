/*
 * Forwards each bridge call to the free function of the same purpose, giving it the shared browser
 * state; the operator call instead packs its arguments into one request.
 */
#include "browser/extension_bridge.h"

#include <utility>

#include "browser/bridge_requests.h"
#include "browser/browser_operator.h"
#include "context/app.h"

namespace kivo {

ExtensionBridge::ExtensionBridge(std::shared_ptr<BrowserState> state) : state_(std::move(state)) {}

bool ExtensionBridge::browser_connected() {
  // The qualifier is needed: inside the class the plain name finds this method, not the free
  // function.
  return kivo::browser_connected(*state_);
}

Task<Result<Json>> ExtensionBridge::browser_request(App& /*app*/, std::string action, Json params) {
  co_return co_await kivo::browser_request(*state_, std::move(action), std::move(params));
}

Task<Result<TabList>> ExtensionBridge::browser_list_tabs(App& /*app*/) {
  co_return co_await kivo::browser_list_tabs(*state_);
}

Task<Result<BrowserOutcome>> ExtensionBridge::browser_operator(
    App& app, BrowserConfig config, AllowedRoots roots, std::shared_ptr<AgentRun> run, std::string run_id,
    std::string call_id, std::string subtask, std::optional<std::string> locale) {
  BrowserOperatorRequest request{.config = config,
                                 .roots = std::move(roots),
                                 .run = std::move(run),
                                 .run_id = std::move(run_id),
                                 .call_id = std::move(call_id),
                                 .subtask = std::move(subtask),
                                 .locale = std::move(locale),
                                 .page_read_retry = page_read_retry};
  // Passing this object lets the operator send its page commands back through browser_request; it
  // and the App are held by reference, so both must outlive the task.
  co_return co_await run_browser_operator(app, *this, std::move(request));
}

}  // namespace kivo
