/*
 * Maps the setting to a shell theme but emits the raw text: "blue" selects the system theme and is
 * still sent as "blue".
 */
#include "app/theme.h"

namespace kivo {

AppTheme app_theme_of(std::string_view setting) {
  if (setting == "dark") return AppTheme::dark;
  if (setting == "light") return AppTheme::light;
  return AppTheme::system;
}

void apply_theme(App& app, std::string_view setting) {
  (void)app.shell().set_app_theme(app_theme_of(setting));
  app.emit("theme-changed", OrderedJson(setting));
}

}  // namespace kivo
