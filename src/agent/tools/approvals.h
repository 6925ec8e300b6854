// Whether a file or shell tool call must be put to the user before it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/sandbox.h"
#include "shell/json.h"
#include "util/error.h"

namespace kivo {

// The tool result of a call the user refused: {"denied": "the user denied this operation; do not retry it"}.
Json denied_tool_result();

// Decides, changing nothing on disk, whether the call `name(args)` needs approval: an error refuses the
// call outright (a missing argument, a path outside the roots); nothing means it may run at once; a text is
// the one-line question to ask (a dangerous shell command, an overwrite, every deletion).
Result<std::optional<std::string>> approval_request_for_tool(std::string_view name, const Json& args,
                                                             const AllowedRoots& roots);

// True when a shell command line looks destructive: a destructive command word, an overwriting
// redirection, or a destructive phrase (case-insensitive), in the text as written or in the words the
// shell makes of it (quotes removed, blanks collapsed); a command word made by an expansion; find with
// -delete or running a destructive command; a runner (xargs, env, ...), shell -c or eval doing so.
bool is_dangerous_command(std::string_view command);

}  // namespace kivo
