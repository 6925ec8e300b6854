// Launch at sign-in, through the shell (which registers the program with "--minimized").
#pragma once

#include "context/app.h"

namespace kivo {

// Turns launch at sign-in on or off; the outcome is ignored.
void set_launch_at_startup(App& app, bool enabled);

}  // namespace kivo
