// The two global hotkeys: the selection hotkey (`hotkey`) and the record hotkey (`record_hotkey`).
#pragma once

#include <string_view>

#include "app/app.h"
#include "util/error.h"

namespace kivo {

// Replaces every registered hotkey: the selection hotkey exactly as given, then the record hotkey
// trimmed (skipped when blank). Each failure writes "[hotkey] could not register '{}': {}" or
// "[hotkey] could not register record shortcut '{}': {}"; only the selection hotkey's failure is
// returned, with the same text as the line.
Status register_hotkeys(App& app, std::string_view hotkey, std::string_view record_hotkey);

// Run on the main thread when a hotkey is pressed.
void on_hotkey(App& app);
void on_record_hotkey(App& app);

}  // namespace kivo
