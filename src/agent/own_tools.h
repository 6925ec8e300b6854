// The six tools the agent core carries out itself: opening applications and paths, loading a skill,
// saving a memory, and handing a subtask to the screen-control sub-agent or the browser operator.
//
// Each produces a tool outcome: a JSON value on success, an error whose outermost message goes to the
// model on failure. Refusals and stops of the hand-offs that the model should read as an answer are
// success values ({"result": ...}).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/tools/sandbox.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

class App;
class Platform;

// The platform start-up registered as a managed state, or this host's own when none is.
std::shared_ptr<Platform> platform_of(const App& app);

// One call of an own tool, with owned copies of what it needs from the loop.
struct OwnToolCall {
  std::string run_id;
  std::shared_ptr<AgentRun> run;
  std::string call_id;    // the model's tool call id; the "id" of the hand-offs' events
  Json args;              // the parsed arguments (anything but an object reads as no arguments)
  AllowedRoots roots;     // the run's allowed folders
  DesktopConfig desktop;  // the run's settings sections handed to the sub-agents
  BrowserConfig browser;
};

// What one execution of the agent loop counts of its control_browser calls, refused ones included.
struct BrowserUseCounts {
  std::uint32_t browser_uses = 0;
  std::map<std::string, std::uint32_t> subtask_counts;  // by normalize_subtask key
};

// True for "open_app", "open_path", "load_skill", "save_memory", "control_desktop" and "control_browser".
bool is_own_tool(std::string_view name);

// Dispatches to the tool of that name ("unknown tool: {}" for any other name); control_desktop and
// control_browser go to the registered HandOffs (agent/hand_offs.h). `counts` belongs to the calling loop
// and must outlive the call.
Task<Result<Json>> run_own_tool(App& app, std::string name, OwnToolCall call, BrowserUseCounts& counts);

// Starts the application named by "app" (untrimmed) through the platform: {"launched": true}.
Task<Result<Json>> open_app(App& app, Json args);

// Opens "path" (trimmed) with its program when it lies inside the roots, both as written and with its
// links resolved: {"opened": true}.
Task<Result<Json>> open_path(App& app, Json args, AllowedRoots roots);

// The skill named by "name" (trimmed, lower-cased): {"instructions", "skill"}.
Result<Json> load_skill(const Json& args);

// Stores "content" (trimmed) as a remembered fact on the backend: {"saved": true}.
Task<Result<Json>> save_memory(App& app, Json args);

}  // namespace kivo
