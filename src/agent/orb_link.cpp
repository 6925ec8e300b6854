/*
 * Passes the run count straight on to the orb's geometry.
 */
#include "agent/orb_link.h"

#include "orb/orb.h"

namespace kivo {

void update_orb_for_runs(App& app, std::size_t run_count) {
  orb_apply_geometry(app, run_count);
}

}  // namespace kivo
