#include "selection/clipboard_turn.h"

#include "agent/own_tools.h"
#include "context/app.h"
#include "platform/platform.h"
#include "util/log.h"

namespace kivo {

std::mutex& clipboard_turn() {
  static auto* turn = new std::mutex;  // never destroyed: blocking threads may still hold it at exit
  return *turn;
}

void keep_clipboard_after_exit(App& app) {
  std::lock_guard turn(clipboard_turn());
  if (auto handed = platform_of(app)->hand_clipboard_over(); !handed)
    log_error("selection", "the clipboard's text ends with kivo", handed.error());
}

}  // namespace kivo
