// Where the run list meets the orb window: emit_runs_changed hands the number of registered runs to the
// orb placement, so the orb grows, shrinks, shows and hides with the runs.
#pragma once

#include <cstddef>

namespace kivo {

class App;

// Called by emit_runs_changed with each list it emits, in emission order.
void update_orb_for_runs(App& app, std::size_t run_count);

}  // namespace kivo
