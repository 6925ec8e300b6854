#include "app/run.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/handlers.h"
#include "app/setup.h"
#include "backend/backend_state.h"
#include "context/app.h"
#include "platform/single_instance.h"
#include "platform/stack_thread.h"
#include "selection/clipboard_turn.h"
#include "settings/dotenv.h"
#include "util/log.h"

namespace kivo {
namespace {

constexpr int kStartupFailed = 101;
// How long quitting waits for the token file's last update.
constexpr auto kTokenFileFlushAtExit = std::chrono::seconds(5);

int startup_failed(std::string_view what, const Error& error) {
  log_error("app", what, error);
  return kStartupFailed;
}

// The application context, built on a thread with a large stack while the caller waits.
Result<AppContext> build_context_on_its_thread() {
  std::optional<AppContext> context;
  std::string failure = "no context was built";
  KIVO_TRY_STATUS(platform::run_on_stack_thread("kivo-context", kContextStackBytes, [&] {
    try {
      context = build_app_context();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
  }));
  if (!context) return Error(failure);
  return std::move(*context);
}

}  // namespace

int run(int argc, char** argv, const AppShellFactory& make_shell,
        const TokenProtectionFactory& make_protection, const PlatformFactory& make_platform) {
  load_dotenv();
  std::vector<std::string> args(argv, argv + argc);

  // One instance per user: a later launch hands its arguments over and ends here.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  auto instance = platform::SingleInstance::acquire(platform::instance_dir(kBundleIdentifier),
                                                    platform::LaunchRequest{args, cwd});
  if (!instance) return startup_failed("cannot hand the launch to the running kivo", instance.error());
  if (!*instance) return 0;

  auto context = build_context_on_its_thread();
  if (!context) return startup_failed("the application context failed during creation", context.error());

  auto shell = make_shell(*context);
  if (!shell) return startup_failed("the desktop shell could not be started", shell.error());

  Runtime runtime;
  App app(**shell, runtime);
  if (make_platform) {
    if (auto platform = make_platform()) app.manage<Platform>(std::move(platform));
  }
  app.shell().set_window_event_handler(
      [&app](const WindowEvent& event) { return handle_window_event(app, event); });
  install_command_dispatcher(app);
  (*instance)->serve([&app](platform::LaunchRequest launch) {
    app.shell().post_main(
        [&app, launch = std::move(launch)] { on_second_instance(app, launch.args, launch.cwd); });
  });

  SetupOptions options{.args = args};
  if (make_protection) options.token_protection = make_protection();
  const int code = (*shell)->run([&app, &options] { return setup_app(app, options); });

  instance->reset();  // no more launches are handed over
  runtime.stop();
  // A sign-in or sign-out just before quitting still reaches "tokens.json".
  flush_token_file(app, kTokenFileFlushAtExit);
  // The user's clipboard outlives kivo.
  keep_clipboard_after_exit(app);
  return code;
}

}  // namespace kivo
