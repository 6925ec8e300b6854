// The executable's entry: kivo on the GTK shell.
#include "app/run.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  return kivo::run(argc, argv, [](const kivo::AppContext& context) { return kivo::make_gtk_shell(context); });
}
