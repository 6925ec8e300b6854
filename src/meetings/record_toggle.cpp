#include "meetings/record_toggle.h"

namespace kivo {

// The meeting state is not part of this build yet, so there is never a recording to start or stop.
void record_toggle(App& /*app*/) {}

}  // namespace kivo
