#include "app/hotkeys.h"

#include <fmt/format.h>

#include "meetings/record_toggle.h"
#include "selection/selection_hotkey.h"
#include "shell/shortcut.h"
#include "util/log.h"
#include "util/utf8.h"

namespace kivo {
namespace {

Status register_one(App& app, std::string_view text, void (*handler)(App&)) {
  KIVO_TRY(const Shortcut shortcut, parse_shortcut(text));
  return app.shell().register_shortcut(shortcut, [&app, handler] { handler(app); });
}

}  // namespace

Status register_hotkeys(App& app, std::string_view hotkey, std::string_view record_hotkey) {
  (void)app.shell().unregister_all_shortcuts();

  Status result;
  if (auto registered = register_one(app, hotkey, &on_hotkey); !registered) {
    const std::string reason = registered.error().chain();
    log_line("hotkey", fmt::format("could not register '{}': {}", hotkey, reason));
    result = Error(reason);
  }

  const std::string_view record = unicode_trim(record_hotkey);
  if (!record.empty()) {
    if (auto registered = register_one(app, record, &on_record_hotkey); !registered) {
      log_line("hotkey", fmt::format("could not register record shortcut '{}': {}", record,
                                     registered.error().chain()));
    }
  }
  return result;
}

// The shell calls these on a press only; a release does nothing.
void on_hotkey(App& app) {
  on_selection_hotkey(app);
}

void on_record_hotkey(App& app) {
  record_toggle(app);
}

}  // namespace kivo
