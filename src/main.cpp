// The executable's entry: kivo on the GTK shell, its tokens sealed with a key kept in the Secret Service, and
// the desktop operations on X11.
#include "app/run.h"
#include "platform/linux/secret_service_protection.h"
#include "platform/linux/x11_platform.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  return kivo::run(
      argc, argv, [](const kivo::AppContext& context) { return kivo::make_gtk_shell(context); },
      [] { return kivo::make_secret_service_protection(); }, [] { return kivo::make_x11_platform(); });
}
