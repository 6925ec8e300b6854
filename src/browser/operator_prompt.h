// The browser operator's contract with its model: the system prompt that teaches the snapshot form, the
// reply format (one action object, or {"actions": [...]} of at most eight) and the 31 actions, and the
// conversion of an action into the bridge command of the same name.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace kivo {

// The system message of every operator step; its lines end with CR LF.
const std::string& browser_operator_prompt();

// A bridge command: the action name and its params.
struct BridgeCommand {
  std::string action;
  Json params;
};

// The command of an action object: its "action" text (empty when it is not a text) and a copy of the object
// without "action", "thought", "confirm" and "keep_open" (every other member, "tab_id" included, passed
// through). A value that is not an object is passed as the params unchanged.
BridgeCommand action_to_command(const Json& action);

}  // namespace kivo
