#include "app/startup_services.h"

#include <memory>

#include "agent/agent_state.h"
#include "browser/browser_state.h"

namespace kivo {

void register_selection_state(App& /*app*/) {}

void register_agent_state(App& app) {
  app.manage(std::make_shared<AgentState>());
}

void register_browser_state(App& app) {
  app.manage(std::make_shared<BrowserState>());
}

void register_meeting_state(App& /*app*/) {}

void register_update_state(App& /*app*/) {}

void start_browser_control_server(App& /*app*/, std::uint16_t /*port*/, std::string /*token*/) {}

void start_meeting_watcher(App& /*app*/) {}

void remove_leftover_installers(App& /*app*/) {}

void start_update_check_loop(App& /*app*/) {}

}  // namespace kivo
