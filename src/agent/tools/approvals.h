// Whether a file or shell tool call must be put to the user before it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/sandbox.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// The tool result of a call the user refused: {"denied": "the user denied this operation; do not retry it"}.
Json denied_tool_result();

// Decides, changing nothing on disk, whether the call `name(args)` needs approval: an error refuses the
// call outright (a missing argument, a path outside the roots, a shell command naming kivo's own folders);
// nothing means it may run at once; a text is the one-line question to ask (a shell command not known to
// only read, an overwrite, a new file where programs start or credentials are kept, every deletion).
Result<std::optional<std::string>> approval_request_for_tool(std::string_view name, const Json& args,
                                                             const AllowedRoots& roots);

// True when a shell command line must be approved: it holds one of the destructive command words or
// phrases (case-insensitive, in the text as written), or it is not known to only read
// (is_read_only_command).
bool is_dangerous_command(std::string_view command);

}  // namespace kivo
