#include "app/run.h"

#include "app/app.h"
#include "util/log.h"

namespace kivo {

int run(int /*argc*/, char** /*argv*/, const AppShellFactory& make_shell) {
  const AppContext context = build_app_context();
  auto shell = make_shell(context);
  if (!shell) {
    log_error("app", "the desktop shell could not be started", shell.error());
    return 101;
  }
  Runtime runtime;
  App app(**shell, runtime);
  // The command dispatcher replaces this handler when it lands.
  app.shell().set_ipc_handler(
      [](IpcRequest request) { request.reply(make_error("Command {} not found", request.command)); });
  const int code = (*shell)->run([&]() -> Status {
    (void)app.shell().show_window("main");
    (void)app.shell().focus_window("main");
    return {};
  });
  runtime.stop();
  return code;
}

}  // namespace kivo
