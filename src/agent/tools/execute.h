// One call of a file or shell tool: dispatch by name. Asks nothing and checks no approval (that is
// approval_request_for_tool's job, before the call). Blocking: runs on a thread of the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/tools/sandbox.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// The read limit of read_file when the settings give none.
inline constexpr std::uint64_t kDefaultMaxReadBytes = 262144;

// Runs the tool `name` with the call's parsed arguments inside `roots`; returns its JSON result object or
// its error. A name that is not one of the ten tools fails with "unknown tool: {name}".
Result<Json> execute_tool(std::string_view name, const Json& args, const AllowedRoots& roots,
                          std::uint64_t max_read_bytes);

// The body handed to the blocking pool: owns copies of everything execute_tool needs.
Result<Json> execute_tool_blocking(std::string name, Json args, AllowedRoots roots,
                                   std::uint64_t max_read_bytes);

}  // namespace kivo
