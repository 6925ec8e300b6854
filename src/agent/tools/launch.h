// The blocking bodies of the agent's launching tools: starting an application by name, opening a path
// with its program, and starting Chrome for the browser tool. Each runs on a blocking-pool thread, owns
// what it was given, emits nothing, and passes the platform's errors on unchanged.
#pragma once

#include <string>

#include "platform/platform.h"
#include "util/error.h"

namespace kivo {

// The application name goes to the platform unchanged (untrimmed).
Status open_app_blocking(Platform& platform, std::string app);

Status open_path_blocking(Platform& platform, std::string path);

// Tries the names "chrome", "google-chrome" and "chromium" in turn; fails with "could not launch Chrome —
// no Chrome/Chromium install found" when none starts.
Status launch_chrome_blocking(Platform& platform);

}  // namespace kivo
