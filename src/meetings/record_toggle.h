// The recording toggle: the record hotkey, a second launch or a first launch with "--record" start or
// stop a meeting recording here.
#pragma once

namespace kivo {

class App;

// Starts a recording when none is active, else stops it, with a desktop notification either way. Does
// nothing while the meeting state is not registered. Never fails. Any thread.
void record_toggle(App& app);

}  // namespace kivo
