#include "selection/selection_hotkey.h"

#include "app/app.h"
#include "app/handlers.h"
#include "update/update_state.h"

namespace kivo {

// While an update is pending the main window (and its update gate) comes up instead of the popover.
// Otherwise it tells the popover a capture begins. The capture itself (resetting the selection state,
// reading the selected text on a blocking thread, showing the popover) joins here with the selection
// actions.
void on_selection_hotkey(App& app) {
  if (update_pending(app)) {
    show_main_window(app);
    return;
  }
  app.emit_to("popover", "selection:capturing", OrderedJson(nullptr));
}

}  // namespace kivo
