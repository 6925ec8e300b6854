// The shell as the program's entry drives it: built from the application context, it owns the event loop.
#pragma once

#include <functional>
#include <memory>

#include "manifest/manifest.h"
#include "shell/shell.h"
#include "util/error.h"

namespace kivo {

class AppShell : public Shell {
 public:
  // Runs the event loop on the calling thread, which must be the thread that built the shell (the main
  // thread). `on_ready` runs once when the loop starts, after the manifest's windows exist (all hidden) and
  // before any other event is handled; an error from it stops the loop with a message and exit code 101.
  // Returns the exit code given to exit().
  virtual int run(std::function<Status()> on_ready) = 0;
};

// Builds the shell from the application context (windows created hidden, assets served); used by `run`.
using AppShellFactory = std::function<Result<std::unique_ptr<AppShell>>(const AppContext& context)>;

}  // namespace kivo
