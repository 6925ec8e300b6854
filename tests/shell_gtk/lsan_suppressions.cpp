// The GTK leak suppressions for this test program.
#include "support/gtk_leak_suppressions.h"
