// Messages to a run: `agent_send` queues a message on a run that is still working, which the agent loop
// reads at its next step, and otherwise resumes the conversation as a new run under the same run id, from
// the copy this process kept at the run's last end or, after a restart, from the backend.
#pragma once

#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

class App;
class ConfigState;

inline constexpr std::string_view kChatUnavailable = "this chat is no longer available";

// How long a message to a run that another message is resuming waits before it looks again (the
// resumption wakes it as soon as it has registered its run or given up).
inline constexpr Clock::duration kResumeRecheck = std::chrono::seconds(5);

// IPC command body. Errors: kChatUnavailable when the conversation is neither held here nor readable from
// the backend, and the run-limit error when a resumed run would exceed the limit (the conversation then
// stays here for a later attempt). One run id is resumed by one message at a time: a message that arrives
// meanwhile waits, then goes to the resumed run.
Task<Status> agent_send(App& app, const ConfigState& settings, std::string run_id, std::string message);

}  // namespace kivo
