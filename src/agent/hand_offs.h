// The agent's two hand-offs to its sub-agents: control_desktop to the screen-control operator and
// control_browser to the browser operator. They join the agent with the screen and the browser, so the
// agent does not carry them out itself: start-up registers them as a managed state of this type.
#pragma once

#include <functional>

#include "agent/own_tools.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

class App;

struct HandOffs {
  std::function<Task<Result<Json>>(App&, OwnToolCall)> control_desktop;
  std::function<Task<Result<Json>>(App&, OwnToolCall, BrowserUseCounts&)> control_browser;
};

}  // namespace kivo
