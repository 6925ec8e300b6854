#include "agent/orb_link.h"

namespace kivo {

void update_orb_for_runs(App& /*app*/, std::size_t /*run_count*/) {}

}  // namespace kivo
