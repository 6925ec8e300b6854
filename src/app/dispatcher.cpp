/*
 * Looks a request up by name, wraps it in an IpcCall and runs it in place or as a spawned task,
 * replying through that call.
 */
#include "app/dispatcher.h"

#include <exception>

namespace kivo {
namespace {

// Owns `call` by value: the command holds only a reference to it while suspended.
Task<void> serve_async(AsyncCommand command, IpcCall call) {
  // An exception escaping the command ends the task; the call is then answered by its responder.
  call.reply(co_await command(call));
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool dispatch_command(App& app, IpcRequest& request) {
  const CommandEntry* entry = find_command(request.command);
  if (entry == nullptr) return false;

  // Moved only after the lookup succeeded, since the handler still replies through the request
  // when this returns false.
  IpcCall call(app, std::move(request));
  if (entry->mode == CommandMode::async) {
    app.spawn(serve_async(entry->async, std::move(call)), "ipc");
    return true;
  }
  try {
    call.reply(entry->sync(call));
  } catch (const std::exception& e) {
    call.reply(Error(e.what()));
  }
  return true;
}

void install_command_dispatcher(App& app) {
  app.shell().set_ipc_handler([&app](IpcRequest request) {
    if (!dispatch_command(app, request)) request.reply(make_error("Command {} not found", request.command));
  });
}

}  // namespace kivo
