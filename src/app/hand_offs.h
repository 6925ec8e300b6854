// The agent's hand-offs to the sub-agents (agent/hand_offs.h), carried out with the screen-control
// operator and the browser bridge that start-up registers.
#pragma once

#include "agent/own_tools.h"
#include "context/app.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// Takes the desktop-control lock (waiting, if it must, until it is free or the run is cancelled) and
// runs the screen-control sub-agent: {"result": its final text}.
Task<Result<Json>> control_desktop(App& app, OwnToolCall call);

// Applies the loop's use limits, takes the browser-control lock, asks the user's consent, starts Chrome
// when no extension is connected, opens the starting tab, runs the browser operator and closes the tabs it
// opened: {"result": text}.
Task<Result<Json>> control_browser(App& app, OwnToolCall call, BrowserUseCounts& counts);

// Registers the two as the agent's HandOffs.
void register_hand_offs(App& app);

}  // namespace kivo
