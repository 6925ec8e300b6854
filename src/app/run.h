#pragma once

#include <functional>
#include <memory>

#include "platform/data_protection.h"
#include "platform/platform.h"
#include "shell/app_shell.h"

namespace kivo {

// Makes the protection that seals the token file on this host (null: tokens kept in memory only).
using TokenProtectionFactory = std::function<std::shared_ptr<DataProtection>()>;

// Makes the platform operations of this build (null: the display-free host_platform()).
using PlatformFactory = std::function<std::shared_ptr<Platform>()>;

// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Starts kivo: loads ".env", hands the launch to an instance already running (and returns 0), builds the
// application context on a thread of its own, builds the shell with `make_shell`, installs the handlers and
// registers the build's platform, and runs the event loop with the setup hook. Returns the process exit code:
// the one given when the loop ended, or 101 after a message on standard error when start-up failed.
int run(int argc, char** argv, const AppShellFactory& make_shell,
        const TokenProtectionFactory& make_protection = {}, const PlatformFactory& make_platform = {});

}  // namespace kivo
