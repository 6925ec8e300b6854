#pragma once

#include "shell/app_shell.h"

namespace kivo {

// Starts kivo on the shell that `make_shell` builds and runs its event loop; returns the process exit code.
int run(int argc, char** argv, const AppShellFactory& make_shell);

}  // namespace kivo
