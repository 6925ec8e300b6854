// The selection action's entry: the selection hotkey, the tray item "Run on current selection", a second
// launch or a first launch with "--trigger", and the command trigger_popover_now all start it here.
#pragma once

namespace kivo {

class App;

// Starts a selection action; returns at once and never fails. Any thread.
//
// While an update is pending the main window (and its update gate) comes up instead. Otherwise the popover
// hears "selection:capturing", the selection state goes back to the empty record, and the selection is
// captured on the blocking pool; once that ends, the popover is placed beside the pointer and shown, the
// record is stored, and the popover hears "selection:new" with it. One capture runs at a time: a trigger
// during a capture makes another capture follow it, and only the last one is shown, so that the popover
// shows the selection of the latest trigger and no capture's clipboard work overlaps another's.
void on_selection_hotkey(App& app);

}  // namespace kivo
