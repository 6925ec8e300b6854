// The selection action's entry: the selection hotkey, the tray item "Run on current selection", a second
// launch or a first launch with "--trigger", and the command trigger_popover_now all start it here.
#pragma once

namespace kivo {

class App;

// Starts a selection action; returns at once and never fails. Any thread.
void on_selection_hotkey(App& app);

}  // namespace kivo
