#include "app/run.h"

#include <cstdio>

namespace kivo {

// The desktop shell lands with the GTK implementation; until then the entry only reports that.
int run(int /*argc*/, char** /*argv*/) {
  std::fputs("kivo: the desktop shell is not built yet\n", stderr);
  return 101;
}

}  // namespace kivo
