// Kept apart: Xlib's internal header, the only one that shows the connection's resource-id mask, defines
// macros (min, max) that clash with the standard library.
#include <X11/Xlib.h>

#include <X11/Xlibint.h>

namespace kivo::x11 {

unsigned long client_id_mask(Display* display) {
  // The server gives every client ids that differ from its resource base only in the bits of this mask.
  return ~display->resource_mask;
}

}  // namespace kivo::x11
