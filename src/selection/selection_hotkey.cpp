#include "selection/selection_hotkey.h"

#include "app/app.h"

namespace kivo {

// Tells the popover a capture begins. The capture itself (resetting the selection state, reading the
// selected text on a blocking thread, showing the popover) joins here with the selection actions.
void on_selection_hotkey(App& app) {
  app.emit_to("popover", "selection:capturing", OrderedJson(nullptr));
}

}  // namespace kivo
