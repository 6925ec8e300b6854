// The two global hotkeys: the selection hotkey (`hotkey`) and the record hotkey (`record_hotkey`), and their
// pause while a shortcut recorder of the web UI records.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "context/app.h"
#include "shell/ipc.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

// How often a pause looks whether the page that asked for it is still there.
inline constexpr Clock::duration kHotkeyPauseCheck = std::chrono::milliseconds(250);

// Replaces every registered hotkey: the selection hotkey exactly as given, then the record hotkey
// trimmed (skipped when blank). Each failure writes "[hotkey] could not register '{}': {}" or
// "[hotkey] could not register record shortcut '{}': {}"; only the selection hotkey's failure is
// returned, with the same text as the line. While the hotkeys are paused they are only checked and kept for
// the end of the pause. Main thread.
Status register_hotkeys(App& app, std::string_view hotkey, std::string_view record_hotkey);

// Run on the main thread when a hotkey is pressed.
void on_hotkey(App& app);
void on_record_hotkey(App& app);

// While a shortcut recorder records, the global hotkeys are paused: none is registered, so a combination
// that is one of them reaches the recorder's page instead of starting its action. The pause lasts until
// resume_hotkeys, until the main window loses the focus or is closed, or until `page` (a channel of the page
// that asked for the pause) no longer reaches a page, whichever comes first; `check` is how often that is
// looked at. Main thread.
void pause_hotkeys(App& app, std::shared_ptr<IpcChannel> page, Clock::duration check = kHotkeyPauseCheck);
// Ends a pause: the hotkeys last asked for are registered again. Nothing happens without a pause. Main
// thread.
void resume_hotkeys(App& app);
bool hotkeys_paused(const App& app);

}  // namespace kivo
