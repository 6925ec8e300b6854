// The IPC command dispatcher: matches a call's name exactly among the commands of the command table,
// runs synchronous commands at once on the calling (main) thread and asynchronous ones as tasks, and
// answers each call exactly once.
#pragma once

#include <span>
#include <string_view>

#include "app/ipc_call.h"
#include "context/app.h"
#include "runtime/runtime.h"

namespace kivo {

enum class CommandMode { sync, async };

// A command decodes its parameters from the call in declared order (the first failure is its reply),
// then runs its operation. Synchronous commands return their reply; asynchronous ones complete with it.
using SyncCommand = Result<OrderedJson> (*)(IpcCall& call);
using AsyncCommand = Task<Result<OrderedJson>> (*)(IpcCall& call);

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// Every command the web UI can call (command_table.cpp).
std::span<const CommandEntry> command_table();

// The entry named exactly `name`, or null.
const CommandEntry* find_command(std::string_view name);

// Serves `request` when its command is in the table (whatever then happens to it) and returns true;
// returns false, leaving the request untouched, for any other name.
bool dispatch_command(App& app, IpcRequest& request);

// Hands the dispatcher to the shell; a name outside the table is answered "Command {} not found".
void install_command_dispatcher(App& app);

}  // namespace kivo
