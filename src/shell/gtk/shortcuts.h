// Global shortcuts on X11: a passive key grab on the root window for each shortcut (also with Caps Lock
// and Num Lock on), and a GDK event filter that runs the shortcut's handler on its key press.
#pragma once

#include <functional>
#include <vector>

#include "shell/shortcut.h"
#include "util/error.h"

namespace kivo {

class Shortcuts {
 public:
  Shortcuts() = default;
  ~Shortcuts();
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  // Main thread. `on_press` runs on the main thread at each press (not at the release).
  Status add(const Shortcut& shortcut, std::function<void()> on_press);
  void remove_all();

 private:
  struct Grab {
    unsigned keycode;
    unsigned modifiers;  // X11 modifier mask
    std::function<void()> on_press;
  };
  static int filter(void* xevent, void* event, void* self);

  std::vector<Grab> grabs_;
  bool filtering_ = false;
};

}  // namespace kivo
