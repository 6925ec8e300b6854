// The "tools" array of every chat request of an agent run: the ten file and shell tools, then the six
// tools the agent core carries out itself.
#pragma once

#include "util/json.h"

namespace kivo {

// A fresh array of the sixteen function-tool schemas: fs_tool_schemas() followed by open_app, open_path,
// save_memory, load_skill, control_browser and control_desktop.
Json agent_tool_schemas();

}  // namespace kivo
