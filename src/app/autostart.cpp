/*
 * Passes the launch-at-sign-in choice to the shell and drops the outcome.
 */
#include "app/autostart.h"

namespace kivo {

void set_launch_at_startup(App& app, bool enabled) {
  (void)app.shell().set_launch_at_login(enabled);
}

}  // namespace kivo
