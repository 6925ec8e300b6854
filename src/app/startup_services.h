// What start-up asks of the subsystems around the shell: their managed states and their background tasks.
// Each function is the one place where start-up reaches that subsystem; one that is not part of this
// build yet does nothing here until it joins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context/app.h"

namespace kivo {

// Removes the temporary files that writes interrupted in an earlier run (a crash, a kill) left in kivo's
// own folders: the settings folder, the data folder and each meeting folder. Only kivo's temporary names
// are touched (see write_file_atomic); returns when done.
void remove_interrupted_writes();

// The managed states, each registered empty.
void register_selection_state(App& app);  // the last captured selection, the popover's placement
void register_agent_state(App& app);      // runs, saved conversations, transcripts, desktop lock, hand-offs
void register_browser_state(App& app);    // the paired extension's slot and the browser lock
void register_meeting_state(App& app);    // the active recording
// The pending update, and how this copy updates itself (`args`: the launch's, program name first).
void register_update_state(App& app, const std::vector<std::string>& args);

// The browser extension's local server on 127.0.0.1:`port`, paired with `token`, both kept for the run.
void start_browser_control_server(App& app, std::uint16_t port, std::string token);
// The meeting watcher; runs until the process ends.
void start_meeting_watcher(App& app);
// Removes installer files left by an earlier update in the temporary folder and the installer folder;
// returns when done.
void remove_leftover_installers(App& app);
// The update check loop: checks at once, then periodically; runs until the process ends.
void start_update_check_loop(App& app);

}  // namespace kivo
