// The application theme from the `theme` setting.
#pragma once

#include <string_view>

#include "context/app.h"

namespace kivo {

// "dark" and "light" (exactly) pick that theme; any other text follows the system.
AppTheme app_theme_of(std::string_view setting);

// Sets the theme of every window and emits "theme-changed" to all windows with the setting's text.
// Failures are ignored. Any thread.
void apply_theme(App& app, std::string_view setting);

}  // namespace kivo
